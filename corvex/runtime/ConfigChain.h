#pragma once

#include "corvex/runtime/IConfigReader.h"
#include "corvex/runtime/String.h"

#include <functional>
#include <memory>
#include <vector>

namespace corvex {

// The stack of configuration documents: command-line documents and files,
// first added first. Every getter resolves a top-level key from the most
// recent document back and takes the first member of the requested kind;
// sections are not merged. Only non-empty objects are kept.
class ConfigChain : public IConfigReader
{
public:
    ConfigChain() = default;
    ~ConfigChain() override;

    bool getBool(const char *key, bool defaultValue = false) const override;
    bool isEmpty() const override;
    const char *getString(const char *key, const char *defaultValue = nullptr) const override;
    const rapidjson::Value &getArray(const char *key) const override;
    const rapidjson::Value &getObject(const char *key) const override;
    const rapidjson::Value &getValue(const char *key) const override;
    const rapidjson::Value &object() const override;   // the most recent document
    double getDouble(const char *key, double defaultValue = 0) const override;
    int32_t getInt(const char *key, int32_t defaultValue = 0) const override;
    int64_t getInt64(const char *key, int64_t defaultValue = 0) const override;
    String getString(const char *key, size_t maxSize) const override;
    uint64_t getUint64(const char *key, uint64_t defaultValue = 0) const override;
    uint32_t getUint(const char *key, uint32_t defaultValue = 0) const override;
    const rapidjson::Value *find(const ConfigKey &key) const override;

    // Keeps the document when it parsed, is an object and has members.
    // origin names where it came from (a file's path); empty means the
    // command line.
    bool add(rapidjson::Document &&doc, const char *origin = nullptr);
    // Reads a file; a text that parses sets fileName even when the document
    // adds nothing. Failures are logged with the line and a caret.
    bool addFile(const char *path);

    // The default search: read the chain as it is; when that gives no usable
    // configuration, add "config.json" of the data directory, then
    // ".corvex.json" and ".config/corvex.json" of the home directory, reading
    // again after each. read() is given the chain and says whether the
    // configuration it made is usable. Returns whether one was.
    static bool searchDefaults(ConfigChain &chain, const std::function<bool(const ConfigChain &)> &read);

    const String &fileName() const { return m_fileName; }
    size_t size() const { return m_documents.size(); }

    // The kept documents, first added first, and where each came from: a
    // file's path, or empty for the command line. REQUIRES: index < size().
    const rapidjson::Value &document(size_t index) const { return *m_documents[index]; }
    const String &origin(size_t index) const { return m_origins[index]; }

private:
    template<typename Pred>
    const rapidjson::Value *find(const char *key, Pred pred) const;

    std::vector<std::unique_ptr<rapidjson::Document>> m_documents;
    std::vector<String> m_origins;
    String m_fileName;
};

} // namespace corvex
