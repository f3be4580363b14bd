#include "compiler/bounds.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "compiler/testhost.h"

namespace qv::compiler {
namespace {

// The directories no run may empty that the end-to-end runs cannot offer safely.
TEST(HostBoundsTest, RootAndSharedDirectoriesAreNotEmptied) {
  testing::FixtureHost host;
  std::filesystem::create_directories(host.Path("shared"));
  ::chmod(host.Path("shared").c_str(), 01777);
  std::filesystem::create_directories(host.Path("own"));
  const HostBounds bounds = HostBounds::FromConfig();
  EXPECT_EQ(bounds.RefuseCompiled("/"), "it is the root directory");
  EXPECT_EQ(bounds.RefuseCompiled(host.Path("shared")), "it is shared with other users");
  EXPECT_EQ(bounds.RefuseCompiled(host.Path("own")), "");
  EXPECT_EQ(bounds.RefuseCompiled(host.Path("none")), "it is not a directory");
}

TEST(HostBoundsTest, ResolveFollowsLinksInWhatExistsOnly) {
  testing::FixtureHost host;
  std::filesystem::create_directories(host.Path("real/sub"));
  std::filesystem::create_directory_symlink(host.Path("real"), host.Path("link"));
  const std::string real = std::filesystem::canonical(host.root).string();
  EXPECT_EQ(HostBounds::Resolve(host.Path("link/sub").string()), real + "/real/sub");
  // ".." after the link leaves where the link leads, as the system takes it.
  EXPECT_EQ(HostBounds::Resolve(host.Path("link/new/../../x/y").string()), real + "/x/y");
  EXPECT_EQ(HostBounds::Resolve(host.Path("gone/../../up").string()), std::filesystem::canonical(host.root.parent_path()).string() + "/up");
}

}  // namespace
}  // namespace qv::compiler
