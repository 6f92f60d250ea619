// The library loads and unloads the way a host uses it, and shows only its
// exported C interface.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include "support/TestPaths.h"

TEST(LibraryLoad, LoadsAndUnloads) {
  void* lib = dlopen(qeltest::LibraryPath(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  // Internal C++ symbols stay hidden.
  EXPECT_EQ(dlsym(lib, "_ZN3qel20FindEmbeddedResourceESt17basic_string_viewIcSt11char_traitsIcEE"), nullptr);
  EXPECT_EQ(dlclose(lib), 0);
}
