#pragma once
// The desk's colours as 0x00BBGGRR values (blue in the high byte).
#include <cstdint>

namespace desk {

using Colour = std::uint32_t;

inline constexpr Colour kColourBlack = 0x000000;
inline constexpr Colour kColourWhite = 0xFFFFFF;
inline constexpr Colour kColourRed = 0x0000FF;
inline constexpr Colour kColourBlue = 0xFF0000;
inline constexpr Colour kColourGreen = 0x00C000;
inline constexpr Colour kColourYellow = 0x00FFFF;
// The status line's idle background; also color2 of the window's scheme.
inline constexpr Colour kColourIdle = 0x38BEF4;
inline constexpr Colour kColourScheme1 = 0x187CEC;

}  // namespace desk
