/*
 * Carries one HTTP GET from the main thread to the transfer thread and back. Send packs the URL,
 * headers and settings into a spec, and the outcome returns through the poster to Complete, which
 * stores it and resumes the coroutines waiting on the request. While the transfer runs, the two
 * threads share the progress counters and the body sink. The end callback holds the request
 * weakly, so dropping the last reference destroys it and cancels the transfer. Headers and body
 * must be set before Send.
 */
#include "platform/net/WebRequest.h"

#include "platform/loop/Verify.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/loop/Engine.h"
#include "platform/net/HttpFields.h"
#include "platform/net/TransferThread.h"

namespace Tovrel::Senvale::Platform {

// Defined only here, so other files cannot make one: the constructor is public for make_shared,
// yet Get remains the way in.
struct WebRequest::Private {};

namespace {

std::mutex g_posterMutex;
WebRequest::MainThreadPoster g_poster;

// Returns a copy, so the caller runs the poster without holding the lock.
WebRequest::MainThreadPoster CurrentPoster() {
    std::lock_guard lock(g_posterMutex);
    if (g_poster)
        return g_poster;
    return [](std::function<void()> action) { Engine::Post(std::move(action)); };
}

// "HTTP/1.1 404 Not Found": the status line as received, with a standard phrase when the server sent none
// (HTTP/2 has no reason phrases).
std::string HttpErrorText(const std::string& statusLine, long code) {
    std::string version = "HTTP/1.1";
    std::string reason;
    // "HTTP/2 404 " gives version "HTTP/2" and an empty reason, so the phrase is filled in below.
    // A line that does not start with "HTTP/" keeps the default version.
    if (statusLine.rfind("HTTP/", 0) == 0) {
        size_t sp = statusLine.find(' ');
        version = statusLine.substr(0, sp);
        if (sp != std::string::npos) {
            size_t sp2 = statusLine.find(' ', sp + 1);
            if (sp2 != std::string::npos)
                reason = statusLine.substr(sp2 + 1);
        }
    }
    if (reason.empty())
        reason = HttpFields::ReasonPhrase(code);
    return version + " " + std::to_string(code) + " " + reason;
}

} // namespace

std::shared_ptr<WebRequest> WebRequest::Get(std::string url) {
    return std::make_shared<WebRequest>(Private{}, std::move(url));
}

WebRequestSettings& WebRequest::Settings() {
    static WebRequestSettings s;
    return s;
}

// An empty poster brings the default back.
void WebRequest::SetMainThreadPoster(MainThreadPoster poster) {
    std::lock_guard lock(g_posterMutex);
    g_poster = std::move(poster);
}

void WebRequest::Shutdown() {
    TransferThread::Instance().Shutdown();
}

WebRequest::WebRequest(Private, std::string url) : url_(std::move(url)) {}

WebRequest::~WebRequest() {
    // The last reference may be dropped during exit, after the transfer thread's object is gone;
    // Instance must not be used then.
    if (sent_ && !done_ && !TransferThread::Gone())
        TransferThread::Instance().Cancel(transferId_, false);
}

void WebRequest::SetRequestHeader(const std::string& name, const std::string& value) {
    // Names and values go on the wire as they are: a line break would let them add headers of their own.
    auto unsafe = [](const std::string& s) { return s.find_first_of("\r\n") != std::string::npos; };
    // A refused header is dropped silently. A colon in the name would move the point where the
    // name ends.
    if (name.empty() || unsafe(name) || unsafe(value) || name.find(':') != std::string::npos)
        return;
    for (auto& [n, v] : requestHeaders_) {
        if (n == name) {
            v = value;
            return;
        }
    }
    requestHeaders_.emplace_back(name, value);
}

PendingRequest WebRequest::Send() {
    SENVALE_VERIFY_MAIN_THREAD();
    if (!sent_) {
        sent_ = true;
        // The body field is public, so a caller may have set it to null.
        if (!body)
            body = std::make_shared<MemoryBody>();
        // A limit of 0 counts as unset and takes the shared one; a limit the caller chose stays.
        if (auto* memory = dynamic_cast<MemoryBody*>(body.get()); memory && memory->Limit() == 0)
            memory->SetLimit(Settings().maxBodyInMemory);
        TransferSpec spec;
        spec.url = url_;
        spec.headers = requestHeaders_;
        spec.settings = Settings();
        spec.handler = body;
        spec.progress = progress_;
        // A strong reference here would keep the request alive until the transfer ended, and
        // dropping it could no longer cancel anything.
        std::weak_ptr<WebRequest> weak = weak_from_this();
        MainThreadPoster post = CurrentPoster();
        spec.onDone = [weak, post](Result result) {
            // The weak pointer is locked only when the posted action runs, so a request dropped in
            // between just loses its result.
            post([weak, result = std::move(result)]() mutable {
                if (auto self = weak.lock())
                    self->Complete(std::move(result));
            });
        };
        transferId_ = TransferThread::Instance().Start(std::move(spec));
    }
    return PendingRequest(shared_from_this());
}

void WebRequest::Abort() {
    if (sent_ && !done_)
        TransferThread::Instance().Cancel(transferId_, true);
}

void WebRequest::Complete(Result result) {
    SENVALE_VERIFY_MAIN_THREAD();
    if (done_)
        return;
    // A resumed coroutine may release the last outside reference while the loop below still uses
    // the members.
    auto keepAlive = shared_from_this();
    // All results are set before anyone resumes; a coroutine that awaits this request again finds
    // it done and does not join the list.
    done_ = true;
    responseCode_ = result.responseCode;
    headers_ = std::move(result.headers);
    error_ = std::move(result.error);
    networkError_ = result.networkError;
    bodyComplete_ = result.bodyComplete;
    if (error_.empty() && responseCode_ >= 400)
        error_ = HttpErrorText(result.statusLine, responseCode_);
    // Resume one at a time: a resumed coroutine may end or destroy others that wait on this request.
    while (!waiters_.empty()) {
        PendingRequest* op = waiters_.front();
        waiters_.erase(waiters_.begin());
        // Everything needed is taken from op before resuming, since the resumed coroutine may
        // destroy it.
        op->waiting_ = false;
        auto handle = std::exchange(op->handle_, {});
        handle.resume();
    }
}

void WebRequest::Unregister(PendingRequest* op) {
    waiters_.erase(std::remove(waiters_.begin(), waiters_.end(), op), waiters_.end());
}

std::string WebRequest::GetResponseHeader(const std::string& name) const {
    for (auto& [n, v] : headers_) {
        if (n.size() == name.size() && std::equal(n.begin(), n.end(), name.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            }))
            return v;
    }
    return {};
}

float WebRequest::DownloadProgress() const {
    if (done_ && bodyComplete_)
        return 1.0f;
    int64_t total = progress_->contentLength.load();
    // Covers both an unknown length (-1) and an empty body, which would divide by zero.
    if (total <= 0)
        return 0.0f;
    double ratio = static_cast<double>(progress_->downloaded.load()) / static_cast<double>(total);
    // Every byte may be in while the request is not yet done; 1.0 is kept for done.
    return static_cast<float>(std::clamp(ratio, 0.0, 0.999));
}

uint64_t WebRequest::DownloadedBytes() const {
    return progress_->downloaded.load();
}

int64_t WebRequest::ContentLength() const {
    return progress_->contentLength.load();
}

PendingRequest::PendingRequest(std::shared_ptr<WebRequest> request) : request_(std::move(request)) {}

PendingRequest::~PendingRequest() {
    // A coroutine destroyed while suspended takes this object with it; without this, Complete
    // would resume a dead handle.
    if (waiting_ && request_)
        request_->Unregister(this);
}

bool PendingRequest::IsDone() const {
    return request_->IsDone();
}

bool PendingRequest::await_ready() const noexcept {
    return request_->IsDone();
}

void PendingRequest::await_suspend(std::coroutine_handle<> handle) {
    handle_ = handle;
    waiting_ = true;
    // A raw pointer is enough: the object can be neither copied nor moved, and its destructor
    // removes it.
    request_->waiters_.push_back(this);
}

} // namespace Tovrel::Senvale::Platform
