// A system library opened while the program runs (dlopen) instead of by the loader at start: for
// libraries that cost start-up time and memory but are needed only when a feature is first used.
#pragma once

namespace vz {

class SharedLibrary {
 public:
  // Throws std::runtime_error with the loader's reason if the library cannot be opened. The
  // library stays open for the rest of the process.
  explicit SharedLibrary(const char* soname);

  // Sets `pointer` to the library's function `name`; throws std::runtime_error if it lacks it.
  template <class Function>
  void resolve(Function*& pointer, const char* name) const {
    pointer = reinterpret_cast<Function*>(symbol(name));
  }

 private:
  void* symbol(const char* name) const;

  const char* soname_;
  void* handle_;
};

}  // namespace vz
