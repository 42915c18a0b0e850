#include "app/CupsJobSender.h"

#include "app/CupsConnection.h"

namespace desk {

namespace {

bool succeeded(ipp_status_t status) { return status <= IPP_STATUS_OK_EVENTS_COMPLETE; }  // successful-ok-*

}  // namespace

bool CupsJobSender::send(const std::string& queue, const std::string& title, const std::string& data) {
  CupsConnection connection;
  if (!connection) return false;
  http_t* http = connection.get();
  const int job = cupsCreateJob(http, queue.c_str(), title.c_str(), 0, nullptr);
  if (job <= 0) return false;
  bool sent = false;
  if (cupsStartDocument(http, queue.c_str(), job, title.c_str(), CUPS_FORMAT_RAW, 1) == HTTP_STATUS_CONTINUE) {
    const bool written = cupsWriteRequestData(http, data.data(), data.size()) == HTTP_STATUS_CONTINUE;
    // The answer is read after a failed write too, which frees the
    // connection for the cancel.
    sent = succeeded(cupsFinishDocument(http, queue.c_str())) && written;
  }
  // A job left without its document would only wait in the queue.
  if (!sent) cupsCancelJob2(http, queue.c_str(), job, 0);
  return sent;
}

}  // namespace desk
