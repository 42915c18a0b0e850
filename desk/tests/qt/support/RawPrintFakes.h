#pragma once
// Stand-ins for the scheduler's side of raw printing (its queue list and
// the hand-over of a job), and one receipt with print escapes whose bytes
// on the printer are written out by hand.
#include <string>
#include <utility>
#include <vector>

#include "app/PrinterQueues.h"
#include "app/RawJobSender.h"
#include "core/PrintEscape.h"

namespace desktest {

class FakeQueues final : public desk::QueueList {
 public:
  explicit FakeQueues(std::vector<desk::PrinterQueue> queues = {}) : list(std::move(queues)) {}
  std::vector<desk::PrinterQueue> queues() const override {
    ++listings;
    return list;
  }
  std::vector<desk::PrinterQueue> list;
  mutable int listings = 0;
};

// Records every hand-over with its arguments and bytes.
class RecordingJobSender final : public desk::RawJobSender {
 public:
  struct Job {
    std::string queue;
    std::string title;
    std::string data;
  };
  bool send(const std::string& queue, const std::string& title, const std::string& data) override {
    jobs.push_back({queue, title, data});
    return !failing;
  }
  std::vector<Job> jobs;
  bool failing = false;
};

// The lines as the main window hands them to the printer: its top text
// typed with escapes (bold on, a centred line, the paper cut), Norwegian
// letters, an empty line.
inline std::vector<std::string> escapeReceiptLines() {
  return {desk::InsHex("\\x1BE\\x01Kaf\xE9 Bl\xE5" "b\xE6" "r"), "Total kr 12,50 \xC6\xD8\xC5 \xE6\xF8\xE5", "",
          desk::InsHex("\\x1DV\\x00")};
}

// The same receipt on a raw printer: ESC E 1, the text in Windows-1252
// (é E9, å E5, æ E6, Æ C6, Ø D8, Å C5, ø F8), CR LF after every line, and
// GS V 0 with its zero byte.
inline std::string escapeReceiptBytes() {
  static const unsigned char bytes[] = {
      0x1B, 0x45, 0x01, 'K',  'a',  'f',  0xE9, ' ',  'B',  'l',  0xE5, 'b',  0xE6, 'r',  0x0D, 0x0A,
      'T',  'o',  't',  'a',  'l',  ' ',  'k',  'r',  ' ',  '1',  '2',  ',',  '5',  '0',  ' ',  0xC6,
      0xD8, 0xC5, ' ',  0xE6, 0xF8, 0xE5, 0x0D, 0x0A, 0x0D, 0x0A, 0x1D, 0x56, 0x00, 0x0D, 0x0A};
  return std::string(reinterpret_cast<const char*>(bytes), sizeof bytes);
}

}  // namespace desktest
