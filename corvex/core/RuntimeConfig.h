#pragma once

#include <cstdint>
#include <functional>

#include <rapidjson/document.h>

#include "corvex/network/PoolList.h"
#include "corvex/runtime/ConfigKey.h"
#include "corvex/runtime/HttpApiSettings.h"
#include "corvex/runtime/String.h"
#include "corvex/runtime/TitleSetting.h"
#include "corvex/runtime/TlsSettings.h"

namespace corvex {

class IConfigReader;

// The settings every subsystem shares: logging, background mode, user agent,
// print time, title, API identity, HTTP API, pools and TLS. The mining core's
// configuration derives from it and writes the whole document (toJSON).
// Reading also sets the process-wide colour flag, verbose level and DNS
// settings. Event-loop thread only.
class RuntimeConfig
{
public:
    static constexpr uint32_t kDefaultPrintTime = 60;
    static constexpr uint32_t kMaxPrintTime     = 3600;
    // The root keys read here; PoolList::kShape has the pool keys, and a
    // derived configuration its own.
    static const ConfigShape kShape;

    RuntimeConfig() = default;
    virtual ~RuntimeConfig() = default;

    RuntimeConfig(const RuntimeConfig &)            = delete;
    RuntimeConfig &operator=(const RuntimeConfig &) = delete;

    // Watching is on and a file is known.
    virtual bool isWatch() const;
    // Remembers the file name; usable when at least one pool is enabled.
    virtual bool read(const IConfigReader &reader, const char *fileName);
    // Writes toJSON's document to the file; false without a file name.
    virtual bool save();
    virtual const String &fileName() const              { return m_fileName; }
    virtual void toJSON(rapidjson::Document &doc) const = 0;
    virtual void setFileName(const char *fileName)      { m_fileName = fileName; }
    // Whether start-up should write the document back: auto-save is on and
    // loading had to rebuild a part of it.
    virtual bool shouldSave() const                     { return m_autoSave && m_upgrade; }

    // The ABOUT and LIBS lines of the start-up summary; cpuBackend is the CPU
    // information's backend text ("hwloc/<version>" when null).
    static void printVersions(const char *cpuBackend = nullptr);

    bool isAutoSave() const                     { return m_autoSave; }
    bool isBackground() const                   { return m_background; }
    bool isDryRun() const                       { return m_dryRun; }
    bool isSyslog() const                       { return m_syslog; }
    bool isUpgrade() const                      { return m_upgrade; }
    const HttpApiSettings &http() const         { return m_http; }
    const PoolList &pools() const               { return m_pools; }
    const String &apiId() const                 { return m_apiId; }
    const String &apiWorkerId() const           { return m_apiWorkerId; }
    const String &logFile() const               { return m_logFile; }
    const String &userAgent() const             { return m_userAgent; }
    const TitleSetting &title() const           { return m_title; }
    uint32_t printTime() const                  { return m_printTime; }
    const TlsSettings &tls() const              { return m_tls; }

protected:
    // Adds the members this class reads (and the process-wide "colors",
    // "verbose" and "dns") to the root object, for derived toJSON; sections,
    // when given, adds the derived configuration's sections after "dry-run".
    void addRuntimeMembers(rapidjson::Document &doc,
                           const std::function<void(rapidjson::Document &doc)> &sections = nullptr) const;

    bool m_autoSave     = true;
    bool m_background   = false;
    bool m_dryRun       = false;
    bool m_syslog       = false;
    bool m_upgrade      = false;
    bool m_watch        = true;
    HttpApiSettings m_http;
    PoolList m_pools;
    String m_apiId;
    String m_apiWorkerId;
    String m_fileName;
    String m_logFile;
    String m_userAgent;
    TitleSetting m_title;
    uint32_t m_printTime = kDefaultPrintTime;
    TlsSettings m_tls;
};

} // namespace corvex
