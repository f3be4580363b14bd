// The walk of the folder tree from "ROOT": one output line per folder reached, depth first.
#pragma once

#include <cstdint>
#include <memory>

#include "compiler/access.h"
#include "compiler/hostfiles.h"
#include "foundation/ramfile.h"
#include "foundation/shortstring.h"

namespace qv::compiler {

// What all nodes of one walk share.
struct TreeWalk {
  HostFiles* files = nullptr;  // the run's view of the host files; required
  AccessUser user;
  bool TreeNoAcc = false;  // true: access levels and tags filter nothing
  uint16_t RollCount = 0;  // nodes created in this walk
  // A folder source or a branch list beyond this many bytes is read whole all the same.
  int32_t list_max = 1 << 26;
};

class TreeObj {
 public:
  // parent null: the root; item is then the root's identifier ("ROOT").
  TreeObj(TreeWalk& walk, TreeObj* parent, const foundation::ShortString& item,
          const foundation::ShortString& output);
  virtual ~TreeObj();  // Done
  TreeObj(const TreeObj&) = delete;
  TreeObj& operator=(const TreeObj&) = delete;

  virtual void MakeList();
  virtual foundation::ShortString NextBranch();
  virtual void WalkChain();
  virtual std::unique_ptr<TreeObj> Alloc(const foundation::ShortString& item);
  virtual void Run();

  std::unique_ptr<TreeObj> BranchPtr;
  foundation::ShortString ItemName;  // at most 64
  TreeObj* ParentPtr = nullptr;
  foundation::ShortString ListName;  // at most 16
  foundation::ShortString TreeFile;  // at most 16
  // Owned, not registered: only this node reads it, and a deep tree must not fill the registry.
  std::unique_ptr<foundation::RamFileObj> ListFile;
  bool WalkNode = true;

 protected:
  TreeWalk& walk_;

 private:
  bool OnPath(const foundation::ShortString& id) const;
};

// The node's folder identifier as it is listed: cleaned and in capitals.
foundation::ShortString TreeId(const foundation::ShortString& item);

}  // namespace qv::compiler
