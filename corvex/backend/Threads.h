#pragma once

#include <cstddef>
#include <cstring>
#include <map>
#include <set>
#include <utility>

#include <rapidjson/document.h>

#include "corvex/runtime/Algorithm.h"
#include "corvex/runtime/String.h"

namespace corvex {

// The thread profiles of one backend section ("cpu", "opencl", "cuda"):
// named profiles, aliases that point an algorithm at a profile, and
// algorithms switched off for the backend. In the section a member whose
// value is an array or an object is a profile, a member named by an
// algorithm with the value false disables it, one with a text value points
// it at a profile. profileName() answers which profile serves an algorithm.
//
// T, the profile type, is made from a JSON value, reports count() threads,
// moves, and writes itself with toJSON(document). A profile without threads
// is never stored. Plain value; one thread at a time.
template<class T>
class Threads
{
public:
    bool has(const char *name) const                { return m_profiles.count(String(name)) > 0; }
    bool isDisabled(const Algorithm &algorithm) const { return m_disabled.count(algorithm.id()) > 0; }
    bool isEmpty() const                            { return m_profiles.empty(); }
    size_t size() const                             { return m_profiles.size(); }

    // The algorithm is disabled, aliased, or has a profile of its own name.
    bool isExist(const Algorithm &algorithm) const
    {
        return isDisabled(algorithm) || m_aliases.count(algorithm.id()) > 0 || has(algorithm.name());
    }

    // The profile of that name; the empty profile for an empty or unknown name.
    const T &get(const String &name) const
    {
        if (name.isEmpty()) {
            return empty();
        }
        auto it = m_profiles.find(name);
        return it == m_profiles.end() ? empty() : it->second;
    }

    const T &get(const Algorithm &algorithm, bool strict) const { return get(profileName(algorithm, strict)); }

    // Which profile serves the algorithm (empty: none): disabled gives none;
    // then a profile of its own name; its alias; with strict nothing more;
    // "cn/2" for the CryptoNight variants of base variant 2; the name's first
    // piece before "/" ("rx", "cn-lite", "argon2"); "*".
    String profileName(const Algorithm &algorithm, bool strict) const
    {
        if (isDisabled(algorithm)) {
            return String();
        }

        const String name(algorithm.name());
        if (m_profiles.count(name)) {
            return name;
        }

        auto alias = m_aliases.find(algorithm.id());
        if (alias != m_aliases.end()) {
            return alias->second;
        }

        if (strict) {
            return String();
        }

        if (algorithm.family() == Algorithm::FAMILY_CN && (algorithm.id() & 0xff00ff00u) == 0x63000200u && has("cn/2")) {
            return String("cn/2");
        }

        if (strchr(name.data(), '/') != nullptr) {
            for (const String &piece : name.split('/')) {
                if (!piece.isEmpty()) {
                    if (m_profiles.count(piece)) {
                        return piece;
                    }
                    break;
                }
            }
        }

        if (has("*")) {
            return String("*");
        }
        return String();
    }

    void disable(const Algorithm &algorithm)                  { m_disabled.insert(algorithm.id()); }
    void setAlias(const Algorithm &algorithm, const char *name) { m_aliases[algorithm.id()] = name; }

    // Stores the profile under name unless the name is taken or the profile
    // has no threads; returns the thread count stored (0: nothing stored).
    size_t move(const char *name, T &&threads)
    {
        if (has(name)) {
            return 0;
        }
        const size_t count = threads.count();
        if (count > 0) {
            m_profiles.insert(std::make_pair(String(name), std::move(threads)));
        }
        return count;
    }

    // Reads the section object: profiles first (of two members of one name
    // the first wins), then disables and aliases (the first alias of an
    // algorithm wins; a text naming no profile disables). Members naming no
    // algorithm are skipped. Returns the number of profiles held.
    size_t read(const rapidjson::Value &section)
    {
        if (!section.IsObject()) {
            return m_profiles.size();
        }

        for (auto it = section.MemberBegin(); it != section.MemberEnd(); ++it) {
            if (it->value.IsArray() || it->value.IsObject()) {
                move(it->name.GetString(), T(it->value));
            }
        }

        for (auto it = section.MemberBegin(); it != section.MemberEnd(); ++it) {
            if (it->value.IsArray() || it->value.IsObject()) {
                continue;
            }
            const Algorithm algorithm(it->name.GetString());
            if (!algorithm.isValid()) {
                continue;
            }
            if (it->value.IsBool() && !it->value.GetBool()) {
                disable(algorithm);
            }
            else if (it->value.IsString()) {
                if (!has(it->value.GetString())) {
                    disable(algorithm);
                }
                else if (!m_aliases.count(algorithm.id())) {
                    setAlias(algorithm, it->value.GetString());
                }
            }
        }

        return m_profiles.size();
    }

    // Adds to the section: every profile in name order, then every disabled
    // algorithm (false) and every alias (the profile's name) in id order,
    // under the algorithms' primary names.
    void toJSON(rapidjson::Value &section, rapidjson::Document &doc) const
    {
        auto &allocator = doc.GetAllocator();

        for (const auto &profile : m_profiles) {
            section.AddMember(rapidjson::Value(profile.first.data(), allocator), profile.second.toJSON(doc), allocator);
        }
        for (uint32_t id : m_disabled) {
            section.AddMember(rapidjson::StringRef(Algorithm(static_cast<Algorithm::Id>(id)).name()), false, allocator);
        }
        for (const auto &alias : m_aliases) {
            section.AddMember(rapidjson::StringRef(Algorithm(static_cast<Algorithm::Id>(alias.first)).name()),
                              rapidjson::Value(alias.second.data(), allocator), allocator);
        }
    }

    const std::map<String, T> &profiles() const { return m_profiles; }

private:
    static const T &empty()
    {
        static const T profile;
        return profile;
    }

    std::map<uint32_t, String> m_aliases;
    std::map<String, T> m_profiles;
    std::set<uint32_t> m_disabled;
};

} // namespace corvex
