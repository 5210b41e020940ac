#include "push/curl_transport.h"

#include <curl/curl.h>

#include <cstdio>
#include <memory>

namespace pd::push {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const {
    if (f != nullptr) std::fclose(f);
  }
};

// State of one request while libcurl runs it.
struct Exchange {
  const HttpRequest* request = nullptr;
  const SendProgress* progress = nullptr;
  std::unique_ptr<std::FILE, FileCloser> file;
  // left and inlineAt are the read positions that ReadBody moves forward, one for a file body and
  // one for inline bytes.
  std::uint64_t left = 0;     // body bytes still to read
  std::size_t inlineAt = 0;
  HttpResponse response;
  int currentStatus = 0;      // of the answer whose fields arrive now
  Fields currentFields;
};

// The file branch sends only the range Perform seeked to: room is clamped to left, and 0 is
// returned once left reaches zero. For example, if libcurl offers 16384 bytes and 5000 are left,
// one fread reads 5000 and the next call ends the body. If fread gets nothing while bytes are
// still owed, the transfer is aborted rather than sent short.
std::size_t ReadBody(char* buffer, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  std::size_t room = size * count;
  if (x->file) {
    if (x->left < room) room = static_cast<std::size_t>(x->left);
    if (room == 0) return 0;
    const std::size_t got = std::fread(buffer, 1, room, x->file.get());
    if (got == 0) return CURL_READFUNC_ABORT;  // the file shrank under us
    x->left -= got;
    return got;
  }
  const std::string& bytes = x->request->body.inlineBytes;
  const std::size_t n = std::min(room, bytes.size() - x->inlineAt);
  std::copy_n(bytes.data() + x->inlineAt, n, buffer);
  x->inlineAt += n;
  return n;
}

std::size_t WriteBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  // A chunk is appended whole while the body is under 64 KiB, so the body can run past that by one
  // chunk. The full size is returned even for dropped bytes, because libcurl treats a smaller
  // return as a write error.
  if (x->response.body.size() < 64 * 1024) x->response.body.append(data, size * count);
  return size * count;
}

std::string Trim(std::string text) {
  while (!text.empty() && (text.back() == '\r' || text.back() == '\n' || text.back() == ' ' ||
                           text.back() == '\t')) {
    text.pop_back();
  }
  std::size_t start = 0;
  while (start < text.size() && (text[start] == ' ' || text[start] == '\t')) ++start;
  return text.substr(start);
}

// libcurl calls this for each status line, each field line and the blank line that closes each
// answer's head. A status line starts a new set of fields, and the blank line commits that set.
// Fields of a 100 answer are dropped, other 1xx answers go to interim with their own fields, and
// any other status sets the final fields.
std::size_t HeaderLine(char* data, std::size_t size, std::size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const std::string line(data, size * count);
  const std::string trimmed = Trim(line);
  if (trimmed.rfind("HTTP/", 0) == 0) {
    const auto space = trimmed.find(' ');
    // The status is read after the first space, so "HTTP/1.1 204 No Content" gives 204.
    x->currentStatus = space == std::string::npos ? 0 : std::atoi(trimmed.c_str() + space + 1);
    x->currentFields.clear();
  } else if (trimmed.empty()) {
    // The end of one answer's fields: an interim answer is kept apart from the final one.
    if (x->currentStatus >= 100 && x->currentStatus < 200) {
      if (x->currentStatus != 100) {
        x->response.interim.emplace_back(x->currentStatus, x->currentFields);
      }
    } else {
      x->response.fields = x->currentFields;
    }
  } else {
    const auto colon = trimmed.find(':');
    if (colon != std::string::npos) {
      // Both sides are trimmed, so "Upload-Offset:  42\r\n" becomes the pair ("Upload-Offset",
      // "42"); a line with no colon is ignored.
      x->currentFields.emplace_back(Trim(trimmed.substr(0, colon)), Trim(trimmed.substr(colon + 1)));
    }
  }
  return size * count;
}

// Progress records libcurl's running upload count and passes it on only when a progress callback
// is set. Returning 0 lets the transfer go on.
int Progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t uploaded) {
  auto* x = static_cast<Exchange*>(user);
  x->response.bodyBytesSent = static_cast<std::uint64_t>(uploaded);
  if (*x->progress) (*x->progress)(static_cast<std::uint64_t>(uploaded));
  return 0;
}

struct EasyCloser {
  void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct ListCloser {
  void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
struct MimeCloser {
  void operator()(curl_mime* m) const { curl_mime_free(m); }
};

}  // namespace

void InitCurl() { curl_global_init(CURL_GLOBAL_DEFAULT); }

HttpResponse CurlTransport::Perform(const Target& target, const HttpRequest& request,
                                    const SendProgress& progress) {
  Exchange x;
  x.request = &request;
  x.progress = &progress;
  std::unique_ptr<CURL, EasyCloser> curl(curl_easy_init());
  if (!curl) {
    x.response.error = TransportError::kOther;
    x.response.errorText = "libcurl could not start";
    return x.response;
  }
  CURL* c = curl.get();
  // A path that already starts with "http" is used as the whole URL; any other path is appended to
  // the target's origin.
  const std::string url =
      request.path.rfind("http", 0) == 0 ? request.path : target.origin + request.path;
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  if (!target.socketPath.empty()) curl_easy_setopt(c, CURLOPT_UNIX_SOCKET_PATH, target.socketPath.c_str());
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  // NOSIGNAL keeps libcurl's timeouts from relying on signals. FORBID_REUSE makes each request use
  // its own connection.
  curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 10L);
  // A transfer that stalls (link gone without a reset) is given up, then retried.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  // A send or receive rate under 1 byte/s for stallSeconds_ seconds ends with
  // CURLE_OPERATION_TIMEDOUT, which the switch below turns into kInterrupted.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stallSeconds_);
  if (maxBytesPerSecond_ > 0) {
    curl_easy_setopt(c, CURLOPT_MAX_SEND_SPEED_LARGE, static_cast<curl_off_t>(maxBytesPerSecond_));
  }
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, HeaderLine);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &x);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteBody);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &x);
  // Without NOPROGRESS set to 0, libcurl never calls the Progress callback.
  curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, Progress);
  curl_easy_setopt(c, CURLOPT_XFERINFODATA, &x);

  curl_slist* raw = nullptr;
  for (const auto& [name, value] : request.fields) {
    raw = curl_slist_append(raw, (name + ": " + value).c_str());
  }
  std::unique_ptr<curl_slist, ListCloser> list(raw);
  std::unique_ptr<curl_mime, MimeCloser> mime;
  // Each part's header list is handed over with ownership flag 0, so it is kept here until
  // curl_easy_perform is done. These lists, the mime handle and list are all freed on every return
  // path.
  std::vector<std::unique_ptr<curl_slist, ListCloser>> partFields;
  if (!request.parts.empty()) {
    mime.reset(curl_mime_init(c));
    for (const auto& part : request.parts) {
      curl_mimepart* p = curl_mime_addpart(mime.get());
      curl_mime_name(p, "file");
      if (curl_mime_filedata(p, part.path.c_str()) != CURLE_OK) {
        x.response.error = TransportError::kOther;
        x.response.errorText = "cannot read " + part.path;
        return x.response;
      }
      curl_mime_filename(p, part.name.c_str());
      curl_mime_type(p, "application/octet-stream");
      curl_slist* fields = nullptr;
      for (const auto& [name, value] : part.fields) {
        fields = curl_slist_append(fields, (name + ": " + value).c_str());
      }
      partFields.emplace_back(fields);
      curl_mime_headers(p, fields, 0);
    }
    curl_easy_setopt(c, CURLOPT_MIMEPOST, mime.get());
  } else if (request.method == "HEAD") {
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
  } else if (request.hasBody) {
    // A file body sends request.body.length bytes starting at request.body.offset. An inline body
    // sends all its bytes, and that size becomes the Content-Length given to libcurl.
    std::uint64_t length = request.body.inlineBytes.size();
    if (!request.body.path.empty()) {
      x.file.reset(std::fopen(request.body.path.c_str(), "rb"));
      if (!x.file || fseeko(x.file.get(), static_cast<off_t>(request.body.offset), SEEK_SET) != 0) {
        x.response.error = TransportError::kOther;
        x.response.errorText = "cannot read " + request.body.path;
        return x.response;
      }
      length = request.body.length;
      x.left = length;
    }
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, ReadBody);
    curl_easy_setopt(c, CURLOPT_READDATA, &x);
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(length));
    // UPLOAD would send PUT by default; the custom method lets the same body go out under the
    // request's own method, such as PATCH.
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  } else if (request.method != "GET") {
    curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, request.method.c_str());
  }
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, list.get());

  const CURLcode code = curl_easy_perform(c);
  long status = 0;
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
  curl_off_t sent = 0;
  curl_easy_getinfo(c, CURLINFO_SIZE_UPLOAD_T, &sent);
  // bodyBytesSent keeps whichever is larger: the last count Progress saw or libcurl's final upload
  // size.
  if (static_cast<std::uint64_t>(sent) > x.response.bodyBytesSent) {
    x.response.bodyBytesSent = static_cast<std::uint64_t>(sent);
  }
  if (code == CURLE_OK) {
    // On CURLE_OK any status is returned as it is, 4xx and 5xx included, with no transport error
    // set.
    x.response.status = static_cast<int>(status);
    return x.response;
  }
  x.response.errorText = curl_easy_strerror(code);
  switch (code) {
    case CURLE_COULDNT_CONNECT:
      x.response.error = TransportError::kRefused;
      break;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_HTTP2_STREAM:
      // An answer whose status came before the break is still the terminal's answer (a 503
      // "standby has ended on this route" sent as the link dropped).
      if (status >= 200 && code != CURLE_OPERATION_TIMEDOUT) {
        x.response.status = static_cast<int>(status);
        if (status == 503 || status == 408) return x.response;
      }
      x.response.status = 0;
      x.response.error = TransportError::kInterrupted;
      break;
    default:
      x.response.error = TransportError::kOther;
      break;
  }
  return x.response;
}

}  // namespace pd::push
