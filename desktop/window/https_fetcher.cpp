/*
 * Streams an HTTPS download through libcurl to two callbacks: the start callback gets the length
 * before the first data, then the chunk callback gets each piece as it arrives. The transfer
 * blocks the calling thread until it ends. A failure can follow chunks already delivered, so the
 * caller must discard partial data on an error.
 */
#include <curl/curl.h>

#include <mutex>

#include "desktop/window/updater.h"

namespace window::updater {

namespace {

// Points at the caller's callbacks without owning them, which holds because get() does not return
// before the transfer is over.
struct Transfer {
  CURL* curl;
  const std::function<void(std::optional<std::uint64_t>)>* on_start;
  const std::function<void(std::string_view)>* on_chunk;
  bool started = false;
};

size_t on_write(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  if (!t->started) {
    t->started = true;
    // By the first body data the headers are in. libcurl reports -1 for an unknown length, which
    // becomes nullopt.
    curl_off_t length = -1;
    curl_easy_getinfo(t->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    (*t->on_start)(length >= 0 ? std::optional<std::uint64_t>(length) : std::nullopt);
  }
  (*t->on_chunk)(std::string_view(data, size * count));
  // Any other count would make libcurl abort the transfer.
  return size * count;
}

class CurlFetcher : public Fetcher {
 public:
  explicit CurlFetcher(std::string user_agent) : user_agent_(std::move(user_agent)) {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  }

  std::expected<void, std::string> get(const std::string& url,
                                       const std::function<void(std::optional<std::uint64_t>)>& on_start,
                                       const std::function<void(std::string_view)>& on_chunk) override {
    CURL* curl = curl_easy_init();
    if (!curl) return std::unexpected("cannot start an HTTP transfer");
    char error[CURL_ERROR_SIZE] = {};
    Transfer t{curl, &on_start, &on_chunk};
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(curl, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Turns statuses of 400 and above into failures, so an error page is not delivered as content.
    curl_easy_setopt(curl, CURLOPT_FAILONERROR, 1L);
    // Keeps libcurl from using signals for timeouts, which matters in a program with several
    // threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, 30L);
    // Gives up after 60 seconds below 1 byte per second; total time is not limited, so a slow but
    // moving download goes on.
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, 60L);
    curl_easy_setopt(curl, CURLOPT_USERAGENT, user_agent_.c_str());
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, on_write);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    CURLcode rc = curl_easy_perform(curl);
    curl_easy_cleanup(curl);
    if (rc != CURLE_OK) {
      // libcurl does not fill the buffer for every error, hence the general text as fallback.
      std::string reason = error[0] ? error : curl_easy_strerror(rc);
      return std::unexpected("download of " + url + " failed: " + reason);
    }
    return {};
  }

 private:
  std::string user_agent_;
};

}  // namespace

std::shared_ptr<Fetcher> https_fetcher(std::string user_agent) {
  return std::make_shared<CurlFetcher>(std::move(user_agent));
}

}  // namespace window::updater
