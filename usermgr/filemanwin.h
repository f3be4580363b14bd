// The User Manager's main window: the user list, its four buttons (Find, Delete, Create, Exit),
// the column headings, and the busy pointer that other windows request by posted messages.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "foundation/shortstring.h"
#include "platform/owl/owl.h"
#include "usermgr/userlist.h"
#include "users/accountchanges.h"
#include "users/dbwatch.h"
#include "users/userdb.h"

namespace qv::usermgr {

// The one user database of the program, made by the main window.
extern users::UserObject* UserObj;

constexpr const char* kMainTitle = "Quorval User Manager v1.00a";
constexpr uint32_t kMainStyle = gui::kWsVisible | gui::kWsCaption | gui::kWsSysMenu | gui::kWsMinimizeBox;
constexpr int kMainX = 50, kMainY = 50, kMainWidth = 635, kMainHeight = 475;

constexpr const char* kDeleteQuestion =
    "Are you sure you want to Delete this User?\rNote: Do not Delete Users While Quorval is Online!";
constexpr const char* kCreateQuestion =
    "Are you sure you want to Create a User?\rNote: Do not Create Users While Quorval is Online!";
constexpr const char* kEditorOpenText =
    "Close the record editor first: Delete and Create renumber the accounts the editor writes back by number.";
constexpr const char* kNotFoundText = "Search String not Found";
constexpr const char* kReadOnlyText = "QV_USER.DAT is read-only";
constexpr const char* kChangedMeanwhileText =
    "The accounts changed meanwhile (another program changed QV_USER.DAT): nothing was changed here. "
    "The list now shows the accounts as they are.";

// The two operations that renumber accounts; every Delete and Create of the window goes through them
// (archived and journalled as qvuser does).
users::ChangeResult RemoveUser(users::UserObject& db, uint16_t record);
users::ChangeResult CreateUser(users::UserObject& db, uint16_t record);

// The database holds its data file open for reading only: no change can be written.
bool ReadOnlyDatabase(const users::UserObject& db);
// What to tell the operator when a change worked but its journal line could not be written.
std::string JournalFailureText(const char* operation, const std::string& journal_error);

// A plain window whose class answers double-clicks and has no background brush.
class TDefWindow : public owl::Window {
 public:
  using owl::Window::Window;
  void GetWindowClass(gui::WndClass& wc) override;
};

class FileManObj : public TDefWindow {
 public:
  // The three texts are not used.
  explicit FileManObj(owl::Window* parent, const std::string& a = {}, const std::string& b = {},
                      const std::string& c = {});
  ~FileManObj() override;

  std::string GetClassName() override { return "QV_UTILWIN"; }
  void GetWindowClass(gui::WndClass& wc) override;
  void SetupWindow() override;
  bool CanClose() override { return true; }
  void Paint(platform::gfx::DeviceContext& dc, const gui::PaintStruct& ps) override;
  void HandleMessage(owl::Message& msg) override;

  void ButtonPressed(owl::Message& msg);
  void TrapMouseOn(owl::Message& msg);
  void SetMouseOff(owl::Message& msg);
  void TrapMouseOff();

  // The commands, also reached by keys.
  void Find();
  void FindNext();  // the last search text again; asks for one when there is none
  void Delete();
  void Create();
  // When the file at the database's path is no longer the one the list shows: the database is
  // reopened on it and the list refreshed. True when that happened.
  bool CheckReplaced();
  // Follows what other programs did to the database since the last look: the visible rows painted
  // again after a write in place, the database reopened after a replacement. What it found.
  users::DatabaseWatch::Change FollowChanges();
  const users::DatabaseWatch* watch() const { return watch_.get(); }
  static constexpr uintptr_t kWatchTimer = 1;
  static constexpr unsigned kWatchMs = 250;

  foundation::ShortString SearchStr;
  ManScrollAreaObj* ListBox = nullptr;

 private:
  struct FileId {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    bool operator==(const FileId&) const = default;
  };
  // The account at a record number as the operator was shown it when asked (absent: past the end).
  struct Shown {
    FileId file;
    uint16_t record = 0;
    bool present = false;
    uint8_t bytes[users::kUserRecSize] = {};
  };
  FileId PathId() const;
  FileId OpenId() const;
  void Reopen();
  void SearchFrom(int start);
  Shown Snapshot(uint16_t record);
  // The database holds open the file at its path, and that is the file and record `shown` describes.
  bool StillShown(const Shown& shown);
  // Asks `question` about `shown`; on Yes makes the change under the database lock, provided that
  // the file and the record are still those the operator saw. True when `change` ran.
  bool ConfirmAndChange(const char* question, const Shown& shown, const char* operation,
                        const std::function<users::ChangeResult(users::UserObject&)>& change);
  void AfterChange(const users::ChangeResult& result, const char* operation);
  // The list shows the file as it is now (reopened when it was replaced).
  void ShowCurrent();
  // Says that the data file is read-only when it is; true then.
  bool RefuseReadOnly(const char* operation);
  int Box(const std::string& text, const std::string& caption, uint32_t type);

  std::string index_dir_;
  std::unique_ptr<users::UserObject> db_;
  FileId known_;
  std::unique_ptr<users::DatabaseWatch> watch_;
};

}  // namespace qv::usermgr
