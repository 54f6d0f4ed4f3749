// A per-thread object made on first use and deleted when its thread ends.
#pragma once

namespace korvel::log {

// The calling thread's T. A use while the thread is ending, after its slot was
// deleted, gets a fresh T that is never deleted: logging stays safe to the end.
template <class T>
T& thread_slot() {
    // The pointer is trivial and so stays readable while the thread ends.
    thread_local T* object = nullptr;
    struct Reaper {
        ~Reaper() {
            delete object;
            object = nullptr;
        }
    };
    thread_local Reaper reaper;
    if (object == nullptr) object = new T();
    return *object;
}

}  // namespace korvel::log
