#pragma once
#include <atomic>
#include <chrono>
#include <coroutine>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/loop/TimeSource.h"
#include "platform/net/BodySink.h"

namespace Tovrel::Senvale::Platform {

// Limits for every transfer, read when a request is sent. There is deliberately no limit on the total
// time: a slow transfer that keeps moving at a useful speed is never cut off.
struct WebRequestSettings {
    std::chrono::milliseconds connectTimeout{15000};
    // Once connected, a transfer that receives nothing for this long fails, and so does one that receives
    // less than lowSpeedBytesPerSecond on average over this long (a trickle is a stall too).
    std::chrono::seconds stallTimeout{30};
    std::uint64_t lowSpeedBytesPerSecond = 1024;
    // A body kept in memory (lists, documents) larger than this fails the request rather than the process.
    std::uint64_t maxBodyInMemory = 32ull << 20;
    long maxRedirects = 5;
    // What the stall time-out is counted in; the system clock when null (tests step a manual one).
    TimeSource* time = nullptr;
    std::string userAgent = "Senvale/1.0";
};

class WebRequest;

// What Send gives: await it to wait until the request is done. Resumes on the main thread; a
// coroutine destroyed while waiting is forgotten and never resumed.
class PendingRequest {
public:
    explicit PendingRequest(std::shared_ptr<WebRequest> request);
    ~PendingRequest();
    PendingRequest(const PendingRequest&) = delete;
    PendingRequest& operator=(const PendingRequest&) = delete;

    bool IsDone() const;
    const std::shared_ptr<WebRequest>& Request() const { return request_; }

    bool await_ready() const noexcept;
    void await_suspend(std::coroutine_handle<> handle);
    std::shared_ptr<WebRequest> await_resume() const { return request_; }

private:
    friend class WebRequest;
    std::shared_ptr<WebRequest> request_;
    std::coroutine_handle<> handle_;
    bool waiting_ = false;
};

// An HTTP GET run by the transfer thread. Results are handed to the main thread, which sets them all at
// once when the transfer has ended; the progress figures move while it runs. Dropping the last reference
// to a request that is still under way cancels it.
class WebRequest : public std::enable_shared_from_this<WebRequest> {
public:
    struct Private;
    using MainThreadPoster = std::function<void(std::function<void()>)>;

    static std::shared_ptr<WebRequest> Get(std::string url);

    // Shared by every request; tests shorten the time-outs.
    static WebRequestSettings& Settings();
    // How finished transfers reach the main thread; by default the engine's queue of posted actions.
    static void SetMainThreadPoster(MainThreadPoster poster);
    // Cancels everything in flight and stops the transfer thread (it starts again on the next send).
    static void Shutdown();

    WebRequest(Private, std::string url);
    ~WebRequest();
    WebRequest(const WebRequest&) = delete;
    WebRequest& operator=(const WebRequest&) = delete;

    // Before Send; later calls have no effect on the transfer.
    void SetRequestHeader(const std::string& name, const std::string& value);
    std::shared_ptr<BodySink> body = std::make_shared<MemoryBody>();

    // Starts the transfer at once (a second call only waits for the first).
    PendingRequest Send();
    // Ends a transfer under way; it finishes as a network error "Request aborted".
    void Abort();

    const std::string& Url() const { return url_; }
    const std::string& Method() const { return method_; }
    bool IsDone() const { return done_; }
    long ResponseCode() const { return responseCode_; }
    const std::map<std::string, std::string>& GetResponseHeaders() const { return headers_; }
    // Header lookup ignoring case; "" when absent.
    std::string GetResponseHeader(const std::string& name) const;
    std::string Text() const { return body ? body->Text() : std::string(); }
    const std::string& Error() const { return error_; }
    bool IsNetworkFailure() const { return networkError_; }
    bool IsHttpFailure() const { return responseCode_ >= 400; }
    // 0..1; exactly 1.0 only once the whole body has arrived and the request is done.
    float DownloadProgress() const;
    uint64_t DownloadedBytes() const;
    // The body's announced length, -1 while unknown.
    int64_t ContentLength() const;

    // Set by the transfer thread; shared so a cancelled transfer can finish after the request is gone.
    struct Progress {
        std::atomic<uint64_t> downloaded{0};
        std::atomic<int64_t> contentLength{-1};
    };

    // The outcome of a transfer, handed over on the main thread.
    struct Result {
        long responseCode = 0;
        std::map<std::string, std::string> headers;
        std::string statusLine;
        std::string error;
        bool networkError = false;
        bool bodyComplete = false;
    };

private:
    friend class PendingRequest;
    void Complete(Result result);
    void Unregister(PendingRequest* op);

    std::string url_;
    std::string method_ = "GET";
    std::vector<std::pair<std::string, std::string>> requestHeaders_;
    std::shared_ptr<Progress> progress_ = std::make_shared<Progress>();
    uint64_t transferId_ = 0;
    bool sent_ = false;
    bool done_ = false;
    long responseCode_ = 0;
    std::map<std::string, std::string> headers_;
    std::string error_;
    bool networkError_ = false;
    bool bodyComplete_ = false;
    std::vector<PendingRequest*> waiters_;
};

} // namespace Tovrel::Senvale::Platform
