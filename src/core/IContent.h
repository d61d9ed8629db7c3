#pragma once
#include <string>

#include "core/ContentType.h"
#include "platform/loop/Task.h"

namespace Tovrel::Senvale {

// The common shape of the two catalogues.
class IContent {
public:
    virtual ~IContent() = default;

    virtual ContentType GetContentType() const = 0;
    virtual void SetContentType(ContentType type) = 0;
    virtual Platform::Task<> Init() = 0;
    virtual Platform::Task<> GetAllContentList() = 0;
    // Makes the content of the record with that name available locally.
    virtual Platform::Task<bool> GetContentPath(std::string name) = 0;

protected:
    IContent() = default;
    IContent(const IContent&) = default;
    IContent& operator=(const IContent&) = default;
};

} // namespace Tovrel::Senvale
