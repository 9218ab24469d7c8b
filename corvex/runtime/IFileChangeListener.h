/*
 * Callback told, on the event-loop thread, that a watched file changed.
 */
#pragma once

namespace corvex {

class String;

class IFileChangeListener
{
public:
    virtual ~IFileChangeListener() = default;

    virtual void onFileChanged(const String &fileName) = 0;   // event-loop thread
};

} // namespace corvex
