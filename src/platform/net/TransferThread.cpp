/*
 * Runs HTTP downloads on one background thread through a curl multi handle. Callers' Start, Cancel
 * and Shutdown only queue commands or set a flag under a lock and wake the thread; Worker::Run
 * carries them out, drives curl and looks for stalled transfers. Received data goes from OnHeader
 * and OnBody to the transfer's handler, and Conclude turns the outcome into the Result given to
 * onDone. Handlers and onDone run on the transfer thread, so slow work in them holds up every
 * other transfer.
 */
#include "platform/net/TransferThread.h"
#include "platform/base/Trim.h"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <csignal>
#include <cstring>
#include <map>
#include <optional>
#include <pthread.h>

#include <curl/curl.h>

namespace Tovrel::Senvale::Platform {
namespace {

// One request under way. curl and its callbacks keep raw pointers to this object, its error buffer
// and its header list, so it must stay at one address until the easy handle is off the multi
// handle; the worker holds it by unique_ptr for that.
struct Transfer {
    uint64_t id = 0;
    std::shared_ptr<TransferSpec> spec;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string statusLine;
    std::map<std::string, std::string> responseHeaders;
    std::string handlerError;
    bool handlerFailed = false;
    bool aborted = false;
    bool stalled = false;
    bool tooSlow = false;
    // A response header the transfer cannot go on with (an unreadable Content-Length).
    std::string headerError;
    // Only used with the connect time to tell when the connection stood, see CheckStalls.
    double startedAt = 0; // seconds of the settings' time source
    double lastActivity = 0;
    // Bytes received (headers and body), and the window over which the low-speed limit is measured.
    uint64_t received = 0;
    // The value of received when the current window began; the difference is what the window
    // brought.
    uint64_t windowBytes = 0;
    std::optional<double> windowStart;

    ~Transfer() {
        // The easy handle goes first, because it still points to the header list.
        if (easy)
            curl_easy_cleanup(easy);
        if (headers)
            curl_slist_free_all(headers);
    }
};

// Falls back to the system clock when the settings name no time source. Every time in a Transfer
// must come from here, so that the differences make sense.
double Now(const TransferSpec& spec) {
    return (spec.settings.time ? spec.settings.time : &TimeSource::System())->Seconds();
}

bool EqualsIgnoreCase(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// curl calls this once per header line, the status line and the closing empty line included. Any
// return other than length makes curl end the transfer.
size_t OnHeader(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t length = size * count;
    t->lastActivity = Now(*t->spec);
    t->received += length;
    std::string line = Trim(std::string(data, length));
    if (line.rfind("HTTP/", 0) == 0) {
        // A new response (after a redirect or an interim answer) replaces what came before.
        t->statusLine = line;
        // Otherwise the headers and Content-Length of a redirect would be mixed with those of the
        // final answer.
        t->responseHeaders.clear();
        t->spec->progress->contentLength = -1;
    } else if (auto colon = line.find(':'); colon != std::string::npos && colon > 0) {
        std::string name = Trim(line.substr(0, colon));
        std::string value = Trim(line.substr(colon + 1));
        auto [it, inserted] = t->responseHeaders.emplace(name, value);
        // Repeated headers are joined in order: "a" and then "b" become "a, b".
        if (!inserted)
            it->second += ", " + value;
        if (EqualsIgnoreCase(name, "Content-Length")) {
            // Digits only: "12abc" read as 12 would store a cut body as if it were whole.
            constexpr size_t MaxDigits = 18;
            // At most 18 digits fit a long long, so stoll below cannot overflow and throw.
            bool digits =
                !value.empty() && value.size() <= MaxDigits &&
                std::all_of(value.begin(), value.end(), [](unsigned char c) { return std::isdigit(c); });
            long long n = digits ? std::stoll(value) : -1;
            // A repeated Content-Length passes when it gives the same number again; 5 followed by
            // 6 ends the transfer.
            if (!digits || (!inserted && t->spec->progress->contentLength != n)) {
                t->headerError = "Malformed Content-Length header: \"" + it->second + "\"";
                return 0; // ends the transfer
            }
            t->spec->progress->contentLength = n;
        }
    }
    return length;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
    auto* t = static_cast<Transfer*>(user);
    size_t length = size * count;
    t->lastActivity = Now(*t->spec);
    t->received += length;
    // A handler that cannot store the data ends the transfer. The flag lets Conclude report the
    // handler's own error and not curl's write error.
    if (!t->spec->handler->Write(data, length, t->handlerError)) {
        t->handlerFailed = true;
        return CURL_WRITEFUNC_ERROR;
    }
    // Counted only after a successful write, so Conclude compares the announced length with what
    // the handler really took.
    t->spec->progress->downloaded += length;
    return length;
}

std::string WithDetail(const std::string& text, const char* detail) {
    if (!detail || !*detail)
        return text;
    std::string d = Trim(detail);
    return d.empty() ? text : text + " (" + d + ")";
}

// Texts in the wording the request layer classifies by (see the web request errors in the design notes).
std::string DescribeFailure(CURLcode code, const Transfer& t) {
    const char* detail = t.errorBuffer[0] ? t.errorBuffer : nullptr;
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
        return "Cannot resolve destination host";
    case CURLE_COULDNT_RESOLVE_PROXY:
        return "Cannot resolve proxy host";
    case CURLE_COULDNT_CONNECT:
        return WithDetail("Cannot connect to destination host", detail);
    case CURLE_OPERATION_TIMEDOUT: {
        curl_off_t connected = 0;
        curl_easy_getinfo(t.easy, CURLINFO_CONNECT_TIME_T, &connected);
        // A connect time of zero means no connection was made, so the connect time-out ran out.
        // Later time-outs get the other text.
        if (connected == 0)
            return "Cannot connect to destination host: connection timed out after " +
                   std::to_string(t.spec->settings.connectTimeout.count()) + " ms";
        return WithDetail("Request timeout", detail);
    }
    case CURLE_PARTIAL_FILE:
        return WithDetail("Receiving data failed: body cut short", detail);
    case CURLE_GOT_NOTHING:
        return "Empty reply from server: connection closed before any response";
    case CURLE_RECV_ERROR:
        return WithDetail("Receiving data failed", detail);
    case CURLE_SEND_ERROR:
        return WithDetail("Sending data failed", detail);
    case CURLE_UNSUPPORTED_PROTOCOL:
        return WithDetail("Unsupported protocol", detail);
    case CURLE_TOO_MANY_REDIRECTS:
        return WithDetail("Redirect limit exceeded", detail);
    case CURLE_URL_MALFORMAT:
        return WithDetail("Malformed URL", detail);
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
        return WithDetail("Unable to complete SSL connection", detail);
    default:
        return WithDetail(std::string("Network error: ") + curl_easy_strerror(code), detail);
    }
}

// Calls the handler's Finish once, then picks a single error. The order of the cases matters:
// causes known on our side come before curl's code, which would describe them as a general network
// failure.
WebRequest::Result Conclude(Transfer& t, CURLcode code) {
    WebRequest::Result r;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &r.responseCode);
    r.headers = std::move(t.responseHeaders);
    r.statusLine = t.statusLine;
    r.bodyComplete = code == CURLE_OK;
    // A body that is not as long as announced is not the body, whatever the connection said.
    std::string lengthError;
    // -1 means no length was announced, so there is nothing to compare.
    int64_t announced = t.spec->progress->contentLength.load();
    uint64_t arrived = t.spec->progress->downloaded.load();
    bool chunked = false;
    // With a Transfer-Encoding the body's framing sets its end, so Content-Length is not held
    // against it.
    for (auto& [name, value] : r.headers)
        if (EqualsIgnoreCase(name, "Transfer-Encoding"))
            chunked = true;
    if (r.bodyComplete && announced >= 0 && !chunked && arrived != static_cast<uint64_t>(announced))
        lengthError = "Receiving data failed: body of " + std::to_string(arrived) +
                      " bytes, not the announced " + std::to_string(announced);
    // The handler is told to keep the body only when it is whole and the status is below 400, so
    // the page of a 404 is not kept as the file.
    bool keep = r.bodyComplete && r.responseCode < 400 && lengthError.empty();
    std::string finishError;
    bool finished = t.spec->handler->Finish(keep, finishError);

    // Must come before the test of code: CheckStalls passes CURLE_OPERATION_TIMEDOUT, whose
    // general text would hide which limit was hit.
    if (t.stalled) {
        const auto seconds = std::to_string(t.spec->settings.stallTimeout.count());
        r.error = t.tooSlow ? "Request timeout: less than " +
                                  std::to_string(t.spec->settings.lowSpeedBytesPerSecond) +
                                  " bytes/s received for " + seconds + " s"
                            : "Request timeout: no data received for " + seconds + " s";
        r.networkError = true;
        r.bodyComplete = false;
    } else if (!t.headerError.empty()) {
        // The server's fault, not the network's.
        r.error = t.headerError;
        r.bodyComplete = false;
    } else if (!lengthError.empty()) {
        r.error = lengthError;
        r.networkError = true;
        r.bodyComplete = false;
    } else if (t.aborted) {
        r.error = "Request aborted";
        r.networkError = true;
        r.bodyComplete = false;
    } else if (t.handlerFailed) {
        // Our side failed (disk full, folder missing): not the network's fault.
        r.error = t.handlerError;
        r.bodyComplete = false;
    } else if (code != CURLE_OK) {
        r.error = DescribeFailure(code, t);
        // networkError stays false for a bad header or a handler failure, so a caller can tell
        // those from a lost connection.
        r.networkError = true;
    } else if (!finished) {
        r.error = finishError;
        r.bodyComplete = false;
    }
    // An error status is reported by the request itself from its status line.
    return r;
}

// Sets up the easy handle before it joins the multi handle. No content decoding is switched on:
// with it, OnBody would count decoded bytes and the length check in Conclude would fail for
// compressed answers.
void Configure(Transfer& t) {
    CURL* e = t.easy;
    const auto& s = t.spec->settings;
    curl_easy_setopt(e, CURLOPT_URL, t.spec->url.c_str());
    curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
    // Keeps curl from using signals, which are unsafe with several threads. curl then leaves
    // SIGPIPE alone as well, which is why Run blocks it.
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(e, CURLOPT_MAXREDIRS, s.maxRedirects);
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(s.connectTimeout.count()));
    curl_easy_setopt(e, CURLOPT_USERAGENT, s.userAgent.c_str());
    curl_easy_setopt(e, CURLOPT_BUFFERSIZE, 256L * 1024);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer);
    curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(e, CURLOPT_HEADERDATA, &t);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &OnBody);
    curl_easy_setopt(e, CURLOPT_WRITEDATA, &t);
    // Lets Perform find the Transfer again from the easy handle in curl's message.
    curl_easy_setopt(e, CURLOPT_PRIVATE, &t);
    for (auto& [name, value] : t.spec->headers)
        t.headers = curl_slist_append(t.headers, (name + ": " + value).c_str());
    // curl does not copy the list; the Transfer owns it and frees it in its destructor.
    if (t.headers)
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers);
}

} // namespace

// The state of the transfer thread. transfers and the easy handles belong to that thread alone and
// need no lock; other threads touch only commands and stop, under mutex, and wake multi. The
// destructor uses them too, so it must run after the thread is joined.
struct TransferThread::Worker {
    CURLM* multi = nullptr;
    std::map<uint64_t, std::unique_ptr<Transfer>> transfers;
    // Shared with the callers' threads.
    std::mutex mutex;
    std::vector<Command> commands;
    bool stop = false;

    void Push(Command c) {
        {
            std::lock_guard lock(mutex);
            commands.push_back(std::move(c));
        }
        // Ends a running curl_multi_poll, or makes the next one return at once, so a command does
        // not wait out the poll time. It is the one multi call curl allows from another thread.
        curl_multi_wakeup(multi);
    }

    void Run() {
        // A peer that goes away must end its transfer with an error, not the process with SIGPIPE.
        sigset_t set;
        sigemptyset(&set);
        sigaddset(&set, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &set, nullptr);
        for (;;) {
            std::vector<Command> pending;
            {
                std::lock_guard lock(mutex);
                // Taking the whole list keeps the lock short. The commands then run without it, so
                // an onDone that calls Start or Cancel does not deadlock.
                pending.swap(commands);
                // Commands taken in this round are dropped on stop, and their onDone is not
                // called.
                if (stop)
                    break;
            }
            // Kept in the order they were pushed, so a Cancel finds the transfer that an earlier
            // Start added.
            for (auto& c : pending) {
                if (c.kind == Command::Kind::Start)
                    Add(c.id, std::move(c.spec));
                else
                    Cancel(c.id, c.kind == Command::Kind::Abort);
            }
            Perform();
            CheckStalls();
            // Short waits while transfers run, so a stall is seen soon after its time is up.
            curl_multi_poll(multi, nullptr, 0, transfers.empty() ? 1000 : 100, nullptr);
        }
    }

    Worker() { multi = curl_multi_init(); }
    ~Worker() {
        // Each easy handle must leave the multi handle before it is freed, and the multi handle
        // goes last.
        for (auto& [id, t] : transfers)
            Drop(*t);
        transfers.clear();
        curl_multi_cleanup(multi);
    }

    // Ends a transfer silently: the handler is told not to keep its data, onDone is not called and
    // an error from Finish goes nowhere.
    void Drop(Transfer& t) {
        curl_multi_remove_handle(multi, t.easy);
        std::string ignored;
        t.spec->handler->Finish(false, ignored);
    }

    // Puts a transfer under way or reports at once why it cannot start. In both early returns t is
    // destroyed here and never enters transfers, and the handler gets no Finish call.
    void Add(uint64_t id, std::shared_ptr<TransferSpec> spec) {
        auto t = std::make_unique<Transfer>();
        t->id = id;
        t->spec = std::move(spec);
        t->startedAt = t->lastActivity = Now(*t->spec);
        t->easy = curl_easy_init();
        if (t->spec->url.find('\0') != std::string::npos) {
            // curl would read the address only up to the NUL and fetch something else.
            WebRequest::Result r;
            r.error = "Malformed URL: the address holds a NUL character";
            t->spec->onDone(std::move(r));
            return;
        }
        Configure(*t);
        std::string openError;
        // Opened before curl gets the handle, so no byte can arrive for a handler that is not
        // ready.
        if (!t->spec->handler->Open(openError)) {
            WebRequest::Result r;
            r.error = openError;
            t->spec->onDone(std::move(r));
            return;
        }
        // Only registers the transfer; the next Perform starts it.
        curl_multi_add_handle(multi, t->easy);
        transfers.emplace(id, std::move(t));
    }

    // Takes the transfer off curl and reports it. The caller must still erase it from transfers,
    // which frees it.
    void Finish(Transfer& t, CURLcode code) {
        curl_multi_remove_handle(multi, t.easy);
        WebRequest::Result r = Conclude(t, code);
        t.spec->onDone(std::move(r));
    }

    void Cancel(uint64_t id, bool report) {
        auto it = transfers.find(id);
        // The transfer may have ended before the command came through; then there is nothing left
        // to do.
        if (it == transfers.end())
            return;
        if (report) {
            it->second->aborted = true;
            Finish(*it->second, CURLE_ABORTED_BY_CALLBACK);
        } else {
            Drop(*it->second);
        }
        transfers.erase(it);
    }

    // No byte for stallTimeout once connected ends the transfer, and so does less than the low-speed limit
    // over a whole stallTimeout: a trickle of a byte a second would otherwise never end. Counted here rather
    // than with curl's low-speed limit, whose average over several seconds lets a stall after a burst run on
    // for longer.
    void CheckStalls() {
        std::vector<uint64_t> stalled;
        for (auto& [id, t] : transfers) {
            curl_off_t connectedAfter = 0;
            curl_easy_getinfo(t->easy, CURLINFO_CONNECT_TIME_T, &connectedAfter);
            if (connectedAfter == 0)
                continue; // the connect time-out governs until then
            const auto& s = t->spec->settings;
            const double now = Now(*t->spec);
            const double stall = std::chrono::duration<double>(s.stallTimeout).count();
            // curl gives the connect time in microseconds from the start, so 250000 means a
            // quarter of a second after startedAt.
            const double connectedAt = t->startedAt + connectedAfter / 1e6;
            // The later of the two times counts, so a slow connect does not use up the stall time.
            if (now - std::max(t->lastActivity, connectedAt) >= stall) {
                stalled.push_back(id);
                continue;
            }
            // The first window opens when the connection stands, not when the request was queued.
            if (!t->windowStart)
                t->windowStart = connectedAt;
            if (now - *t->windowStart < stall)
                continue;
            // With a limit of 100 bytes/s and a stall time of 30 s, a window needs 3000 bytes:
            // 2999 end the transfer and 3000 open a new window. A limit of 0 turns this check off.
            uint64_t wanted = s.lowSpeedBytesPerSecond * static_cast<uint64_t>(s.stallTimeout.count());
            if (t->received - t->windowBytes < wanted) {
                t->tooSlow = true;
                stalled.push_back(id);
            } else {
                t->windowStart = now;
                t->windowBytes = t->received;
            }
        }
        // Ended in a second pass, since erasing from the map during the loop above would break its
        // iterator.
        for (uint64_t id : stalled) {
            auto it = transfers.find(id);
            it->second->stalled = true;
            Finish(*it->second, CURLE_OPERATION_TIMEDOUT);
            transfers.erase(it);
        }
    }

    void Perform() {
        int running = 0;
        curl_multi_perform(multi, &running);
        int left = 0;
        // One call can complete several transfers, so the messages are read until none is left.
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg != CURLMSG_DONE)
                continue;
            Transfer* t = nullptr;
            curl_easy_getinfo(msg->easy_handle, CURLINFO_PRIVATE, &t);
            // Read before Finish, because msg is no longer valid once the easy handle is off the
            // multi handle.
            CURLcode code = msg->data.result;
            uint64_t id = t->id;
            Finish(*t, code);
            transfers.erase(id);
        }
    }
};

namespace {
// A request kept in a static object may go after the transfer thread at exit.
std::atomic<bool> g_gone{false};
} // namespace

TransferThread& TransferThread::Instance() {
    // Built on first use, which C++ makes safe when several threads come at once; destroyed at
    // exit, where the destructor stops the thread.
    static TransferThread instance;
    return instance;
}

bool TransferThread::Gone() {
    return g_gone;
}

TransferThread::TransferThread() {
    // Runs in the constructor, so curl is set up before the first worker makes its multi handle.
    curl_global_init(CURL_GLOBAL_DEFAULT);
}

TransferThread::~TransferThread() {
    Shutdown();
    // Set after Shutdown; code that may run late at exit asks Gone before it uses Instance.
    g_gone = true;
}

void TransferThread::EnsureRunning() {
    // Called with mutex_ held.
    if (worker_)
        return;
    worker_ = std::make_unique<Worker>();
    // The thread holds a plain pointer to the worker, which stays valid because Shutdown joins
    // before it frees the worker.
    thread_ = std::thread([worker = worker_.get()] { worker->Run(); });
}

// Returns at once with the id for Cancel. Failures, even a malformed address, arrive through
// onDone on the transfer thread.
uint64_t TransferThread::Start(TransferSpec spec) {
    std::lock_guard lock(mutex_);
    EnsureRunning();
    uint64_t id = nextId_++;
    worker_->Push({Command::Kind::Start, id, std::make_shared<TransferSpec>(std::move(spec))});
    return id;
}

// Only queues the request. The transfer may finish before the worker reads it, so onDone can still
// come after this returns, even without reportAbort. An unknown or finished id is ignored.
void TransferThread::Cancel(uint64_t id, bool reportAbort) {
    std::lock_guard lock(mutex_);
    if (worker_)
        worker_->Push({reportAbort ? Command::Kind::Abort : Command::Kind::Cancel, id, nullptr});
}

void TransferThread::Shutdown() {
    std::unique_ptr<Worker> worker;
    std::thread thread;
    {
        std::lock_guard lock(mutex_);
        // Moved out under the lock and joined outside it, so an onDone that calls Cancel meanwhile
        // does not deadlock. A second Shutdown finds no worker and returns, and a later Start
        // makes a new one.
        worker = std::move(worker_);
        thread = std::move(thread_);
    }
    if (!worker)
        return;
    {
        std::lock_guard lock(worker->mutex);
        worker->stop = true;
    }
    // Without this an idle worker would notice stop only when its poll of up to a second ends.
    curl_multi_wakeup(worker->multi);
    thread.join();
    // Transfers under way are dropped with the worker; their partial files go away.
    worker.reset();
}

} // namespace Tovrel::Senvale::Platform
