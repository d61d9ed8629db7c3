#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/net/WebRequest.h"

namespace Tovrel::Senvale::Platform {

// One transfer as the transfer thread sees it.
struct TransferSpec {
    std::string url;
    std::vector<std::pair<std::string, std::string>> headers;
    WebRequestSettings settings;
    std::shared_ptr<BodySink> handler;
    std::shared_ptr<WebRequest::Progress> progress;
    // Called on the transfer thread when the transfer has ended (not when it was cancelled).
    std::function<void(WebRequest::Result)> onDone;
};

// The single thread that drives every transfer through one libcurl multi handle, woken by
// curl_multi_wakeup when work arrives.
class TransferThread {
public:
    static TransferThread& Instance();
    // True once the thread's object has been destroyed at exit.
    static bool Gone();
    ~TransferThread();

    uint64_t Start(TransferSpec spec);
    // reportAbort: finish the transfer with "Request aborted"; otherwise drop it without a word.
    void Cancel(uint64_t id, bool reportAbort);
    // Cancels all transfers and joins the thread; a later Start brings it back.
    void Shutdown();

private:
    TransferThread();
    struct Command {
        enum class Kind { Start, Cancel, Abort } kind;
        uint64_t id;
        std::shared_ptr<TransferSpec> spec;
    };
    struct Worker;

    void EnsureRunning();

    std::mutex mutex_;
    std::unique_ptr<Worker> worker_;
    std::thread thread_;
    uint64_t nextId_ = 1;
};

} // namespace Tovrel::Senvale::Platform
