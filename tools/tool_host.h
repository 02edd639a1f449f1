// What a tool window (the defragmenter, the recovery scanner) needs of the
// main window: the main window itself (which the defragmenter minimises
// while it is open and which owns the tool windows), its controls off and on
// again, its disk choosers rewritten, a pane's path label and file list
// redrawn, and the View menu's Absolute ETA.
//
// The tool windows include nothing of the main window: the main window hands
// this over when it is made (and takes it back when it goes), and a tool
// window takes its copy when it is made. Without a main window every call
// does nothing.
#pragma once

#include <QPointer>
#include <QString>
#include <QWidget>
#include <functional>

namespace tools {

struct ToolHost {
  QPointer<QWidget> Window;
  std::function<void()> DisableMenus = [] {};
  std::function<void()> EnableMenus = [] {};
  // The disk choosers' entries from CheckState.
  std::function<void()> UpdateComboBoxes = [] {};
  // The file list of pane `side` from its side's record.
  std::function<void(int side)> ShowFileList = [](int) {};
  // The path label of pane `side` (a recorder path as the pane shows it).
  std::function<void(int side, const QString& path)> SetPathLabel = [](int, const QString&) {};
  // View > Absolute ETA is checked.
  std::function<bool()> AbsoluteEta = [] { return false; };
};

// What the main window handed over; a host that does nothing when there is
// no main window.
const ToolHost& MainWindowHost();
// The main window hands itself over when it is made, and `{}` when it goes.
void SetMainWindowHost(ToolHost host);

}  // namespace tools
