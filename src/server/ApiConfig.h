/*
 * Holds the server addresses as optional pieces and joins them on request. The list, authorization
 * and registration getters put BaseEndpoint before their own piece, so a new base moves them all
 * at once. The JSON binding at the end decides which pieces a document can replace.
 */
#pragma once
#include <optional>
#include <string>

#include "platform/store/JsonFields.h"

namespace Tovrel::Senvale {

// Where the content server is. The stored fields are the build's values and exactly what the remote
// configuration document may overwrite; addresses are joined by plain concatenation.
class ApiConfig {
public:
    std::optional<std::string> ConfigLink;
    // No separator is added on joining: "base/" and "list" give "base/list", but "base" and "list"
    // give "baselist".
    std::optional<std::string> BaseEndpoint;
    std::optional<std::string> GetVideos;
    std::optional<std::string> GetEffects;
    std::optional<std::string> SiteUrl;
    std::optional<std::string> Authorizationlink;   // not stored
    std::optional<std::string> RegistrationRequest; // not stored

    std::string BaseEndpointLink() const { return Or(BaseEndpoint); }
    void SetBaseEndpointLink(const std::string& v) { BaseEndpoint = v; }
    std::string AuthorizationLink() const { return Or(BaseEndpoint) + Or(Authorizationlink); }
    // The setters with a joined getter take the tail alone; storing a getter's result back would
    // put the base in twice.
    void SetAuthorizationLink(const std::string& v) { Authorizationlink = v; }
    std::string GetRegistrationRequest() const { return Or(BaseEndpoint) + Or(RegistrationRequest); }
    void SetGetRegistrationRequest(const std::string& v) { RegistrationRequest = v; }
    std::string GetVideosLink() const { return Or(BaseEndpoint) + Or(GetVideos); }
    void SetGetVideosLink(const std::string& v) { GetVideos = v; }
    std::string GetEffectsLink() const { return Or(BaseEndpoint) + Or(GetEffects); }
    void SetGetEffectsLink(const std::string& v) { GetEffects = v; }
    // Returned as it stands, without the base.
    std::string GetSiteUrl() const { return Or(SiteUrl); }

private:
    // An unset piece counts as empty text, so a getter yields what is left instead of failing.
    static std::string Or(const std::optional<std::string>& s) { return s.value_or(""); }
};

} // namespace Tovrel::Senvale

template <> struct Tovrel::Senvale::Platform::JsonFields<Tovrel::Senvale::ApiConfig> {
    static constexpr const char* TypeName = "ApiConfig";
    // The quoted names are the JSON keys, so renaming one breaks the match with existing
    // documents.
    template <class B> static void Bind(B& b, ApiConfig& v) {
        b.Field("ConfigLink", v.ConfigLink);
        b.Field("BaseEndpoint", v.BaseEndpoint);
        b.Field("GetVideos", v.GetVideos);
        b.Field("GetEffects", v.GetEffects);
        b.Field("SiteUrl", v.SiteUrl);
    }
};
