/*
 * Wraps dlopen, dlsym and dlclose around a single handle: Load first unloads any library already
 * held, and the last failure's text is kept in m_error for ErrorText.
 */
#include "platform/DynamicLibrary.h"

#include <dlfcn.h>

namespace platform {

DynamicLibrary::~DynamicLibrary()
{
    Unload();
}

bool DynamicLibrary::Load(const std::string& path)
{
    Unload();
    m_error.clear();
    // RTLD_NOW resolves every symbol at load time, so an unresolved dependency fails here rather
    // than at a later call; RTLD_LOCAL keeps the library's symbols from resolving those of
    // libraries loaded afterwards.
    m_handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* error = ::dlerror();
        m_error = error ? error : "cannot load " + path;
        return false;
    }
    return true;
}

void* DynamicLibrary::Symbol(const char* name)
{
    if (!m_handle)
        return nullptr;
    ::dlerror();
    // dlerror was cleared just before, so the text read after a null address belongs to this
    // lookup and not to an earlier call.
    void* address = ::dlsym(m_handle, name);
    if (!address) {
        const char* error = ::dlerror();
        m_error = error ? error : std::string("missing entry point ") + name;
    }
    return address;
}

void DynamicLibrary::Unload()
{
    if (m_handle) {
        ::dlclose(m_handle);
        m_handle = nullptr;
    }
}

}  // namespace platform
