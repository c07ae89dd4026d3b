/*
 * Replaces the message callbacks of JACK and ALSA with empty ones, each library under its own
 * flag. Lines printed before the call are already out, so it has to come first.
 */
#include "LibraryMessages.h"

#if defined(__linux__)
#include <alsa/asoundlib.h>
#include <dlfcn.h>
#include <initializer_list>

namespace
{
extern "C" void ignoreJackMessage (const char*) {}

extern "C" void ignoreAlsaMessage (const char*, int, const char*, int, const char*, ...) {}
} // namespace

void quietAudioLibraryMessages (bool keepJack, bool keepAlsa)
{
    if (!keepJack)
    {
        // The framework loads JACK's library at run time; so does this, the same handle.
        void* jack = dlopen ("libjack.so.0", RTLD_LAZY);
        if (jack == nullptr)
            jack = dlopen ("libjack.so", RTLD_LAZY);
        // The handle stays open: if the library were unloaded, the callbacks would go with it and
        // the next load would print again.
        if (jack != nullptr)
        {
            using SetFunction = void (*) (void (*) (const char*));
            for (const char* name : { "jack_set_error_function", "jack_set_info_function" })
                if (auto set = reinterpret_cast<SetFunction> (dlsym (jack, name)))
                    set (ignoreJackMessage);
        }
    }
    if (!keepAlsa)
        snd_lib_error_set_handler (ignoreAlsaMessage);
}
#else
void quietAudioLibraryMessages (bool, bool) {}
#endif
