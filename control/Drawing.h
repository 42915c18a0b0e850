#pragma once
// The control's placeholder on a form: a rectangle over its bounds with the
// control's name centred in it, drawn on whatever surface the host adapts
// to kp::IKpCanvas.
#include "KaveloPAY/KaveloPayApi.h"

class CKaveloPayApi;

inline constexpr char kPlaceholderText[] = "ATL 3.0 : KaveloPayApi";

// CKaveloPayApi::OnDraw: always S_OK (E_POINTER without a canvas).
kp::HRESULT OnDraw(kp::IKpCanvas* canvas, const kp::KpRect& bounds);

// The control's IKpViewObject, a tear-off that keeps the control alive.
kp::HRESULT CreateViewObject(CKaveloPayApi* owner, void** object);
