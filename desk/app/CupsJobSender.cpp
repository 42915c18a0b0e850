#include "app/CupsJobSender.h"

namespace desk {

namespace {

bool succeeded(ipp_status_t status) { return status <= IPP_STATUS_OK_EVENTS_COMPLETE; }  // successful-ok-*

// Create-Job on this connection alone. cupsCreateJob first looks the queue
// up, and on a scheduler that does not answer that lookup falls back to
// connections of the library's own that wait a minute each.
int createJob(http_t* http, const std::string& queue, const std::string& title) {
  char uri[HTTP_MAX_URI];
  httpAssembleURIf(HTTP_URI_CODING_ALL, uri, sizeof uri, "ipp", nullptr, "localhost", ippPort(), "/printers/%s",
                   queue.c_str());
  ipp_t* request = ippNewRequest(IPP_OP_CREATE_JOB);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri);
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
  ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "job-name", nullptr, title.c_str());
  const std::string resource = "/printers/" + queue;
  ipp_t* response = cupsDoRequest(http, request, resource.c_str());
  int job = 0;
  if (response != nullptr && succeeded(ippGetStatusCode(response))) {
    if (ipp_attribute_t* id = ippFindAttribute(response, "job-id", IPP_TAG_INTEGER)) job = ippGetInteger(id, 0);
  }
  ippDelete(response);
  return job;
}

}  // namespace

bool CupsJobSender::send(const std::string& queue, const std::string& title, const std::string& data) {
  CupsConnection connection(talkLimit_);
  if (!connection) return false;
  http_t* http = connection.get();
  const int job = createJob(http, queue, title);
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
