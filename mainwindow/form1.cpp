// Construction of the main window: controls, menus, icon sets, signal
// wiring and the key preview; the window-state globals.
#include "mainwindow/form1.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLocalServer>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>

#include "core/disk_model.h"
#include "core/error_handler.h"
#include "core/pc_helpers.h"
#include "shared_windows/icon_set.h"
#include "shared_windows/menu_build.h"
#include "shared_windows/qt_ui.h"
#include "tools/tool_host.h"
#include "widgets/owner.h"
#include "widgets/window_fit.h"
#include "ui/scripted_ui.h"
#include "platform/platform.h"

namespace mainwindow {

using shared_windows::AddItem;
using shared_windows::AddMenu;
using shared_windows::AddSeparator;
using shared_windows::InstalledUi;
using shared_windows::QtUi;
using shared_windows::RegisterIcon;

// Window-state globals shared across the main window; ResetWindowState writes each of them back to
// exactly the value it starts with here, so a changed default has to be changed in both places.
int ActiveSide = 0;
int FocusSide = 0;
bool ShortcutsOff = false;
bool PopupPending = false;
bool SaveSystemClustersSwitch = false;
bool Extras = false;
bool IgnoreRec = false;
// 4294967296 is 2^32 and 2147483648 is 2^31 bytes. They are held as mutable doubles rather than
// constants, which is why ResetWindowState assigns them again.
double Size4GB = 4294967296.0;
double Size2GB = 2147483648.0;
// One entry per side, indexed 0 for the left pane and 1 for the right, both starting at 0.
int32_t SortColumn[2] = {0, 0};
int32_t SortOrder[2] = {0, 0};

namespace {
// Set by the Form1 constructor. The destructor clears it only while it still points at that same
// form, so a second form's pointer is never wiped by the first one's destruction.
Form1* g_mainForm = nullptr;
}

// Null before a Form1 is built and after the registered one is destroyed; callers have to allow
// for that.
Form1* MainForm() { return g_mainForm; }

// Puts every window-state global back to its starting value, both sides' sort settings included.
void ResetWindowState() {
  ActiveSide = 0;
  FocusSide = 0;
  ShortcutsOff = false;
  PopupPending = false;
  SaveSystemClustersSwitch = false;
  Extras = false;
  IgnoreRec = false;
  Size4GB = 4294967296.0;
  Size2GB = 2147483648.0;
  SortColumn[0] = SortColumn[1] = 0;
  SortOrder[0] = SortOrder[1] = 0;
}

// Recorder bytes are taken as code page 1252, turned into UTF-8 and then into a QString;
// DisplayToRecorder makes the reverse trip through UTF-8 back to 1252.
QString RecorderToDisplay(const std::string& bytes) {
  return QString::fromStdString(platform::Cp1252ToUtf8(bytes));
}

std::string DisplayToRecorder(const QString& text) {
  return platform::Utf8ToCp1252(text.toStdString());
}

namespace {
// A byte that does not start a valid UTF-8 sequence is stored as 0xDC00 plus the byte. That puts
// it in the lone low-surrogate range 0xDC80 to 0xDCFF, which valid UTF-8 never decodes to, so
// KeyToPc can pick it out again. Example: a stray byte 0xE9 becomes U+DCE9.
constexpr char16_t kEscapedByte = 0xDC00;   // + the byte (0x80 to 0xFF)

// Walks the bytes with DecodeUtf8, which reports how many bytes the sequence at i takes, or 0 when
// none decodes there. On 0 exactly one byte is used up, so the loop always advances. keepBytes
// picks between the reversible escape and U+FFFD, which cannot be reversed.
QString FromPcBytes(const std::string& bytes, bool keepBytes) {
  QString text;
  text.reserve(static_cast<qsizetype>(bytes.size()));
  for (size_t i = 0; i < bytes.size();) {
    char32_t code = 0;
    const size_t n = platform::DecodeUtf8(bytes, i, code);
    if (n == 0) {
      const unsigned char byte = static_cast<unsigned char>(bytes[i++]);
      text += keepBytes ? QChar(char16_t(kEscapedByte + byte)) : QChar(QChar::ReplacementCharacter);
      continue;
    }
    // fromUcs4 yields one UTF-16 unit, or a surrogate pair for a code point above U+FFFF.
    text += QString::fromUcs4(&code, 1);
    i += n;
  }
  return text;
}
}  // namespace

// Reversible form used for keys. Example: the bytes 'A', 0xFF give "A" followed by U+DCFF, and
// KeyToPc turns that back into 'A', 0xFF.
QString PcToKey(const std::string& bytes) { return FromPcBytes(bytes, true); }

// Display form only: each undecodable byte shows as U+FFFD and cannot be turned back into the
// original bytes.
QString PcToDisplay(const std::string& bytes) { return FromPcBytes(bytes, false); }

// Rebuilds the byte string from a key made by PcToKey. Ordinary runs are copied as UTF-8, and each
// escaped unit becomes its single byte again. A unit in the escape range that follows a high
// surrogate is the second half of a real character and stays text. Example: U+10080 is D800 DC80,
// and its DC80 is not taken for the byte 0x80.
std::string KeyToPc(const QString& key) {
  std::string bytes;
  bytes.reserve(static_cast<size_t>(key.size()));
  qsizetype start = 0;
  // The runs between escaped bytes are ordinary text.
  const auto flush = [&](qsizetype end) {
    if (end > start) bytes += key.mid(start, end - start).toStdString();
  };
  for (qsizetype i = 0; i < key.size(); ++i) {
    const char16_t unit = key.at(i).unicode();
    if (unit >= kEscapedByte + 0x80 && unit <= kEscapedByte + 0xFF &&
        (i == 0 || !key.at(i - 1).isHighSurrogate())) {
      flush(i);
      bytes += static_cast<char>(unit - kEscapedByte);
      start = i + 1;
    }
  }
  // Copies the text after the last escaped byte, or the whole key when it holds none.
  flush(key.size());
  return bytes;
}

// ------------------------------------------------------------------ icons

namespace {

// The 16 by 16 transparent canvas every icon below is painted on.
QPixmap Blank() {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  return pixmap;
}

// Coordinates ending in .5 put a 1-pixel pen on whole pixel rows and columns under antialiasing.
// The open folder gets a slanted front drawn as a path over the back; the closed one gets a flat,
// unoutlined front rectangle.
QIcon FolderIcon(bool open) {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor edge(160, 120, 20);
  p.setPen(edge);
  p.setBrush(QColor(240, 200, 80));
  p.drawRoundedRect(QRectF(1.5, 3.5, 6, 3), 1, 1);        // the tab
  p.drawRect(QRectF(1.5, 5.5, 13, 8.5));                   // the back
  if (open) {
    QPainterPath front;
    front.moveTo(1.5, 14);
    front.lineTo(4.5, 8.5);
    front.lineTo(15.5, 8.5);
    front.lineTo(12.5, 14);
    front.closeSubpath();
    p.setBrush(QColor(252, 226, 130));
    p.drawPath(front);
  } else {
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(252, 222, 120));
    p.drawRect(QRectF(2, 7, 12, 6.5));
  }
  return QIcon(pixmap);
}

// A ring-shaped bow with a white hole, plus a shaft with two teeth. The shaft is drawn first in a
// darker, thicker pen and then again thinner in its own colour, so it shows an outline. Passing
// two different colours gives a two-tone key.
QIcon KeyIcon(const QColor& bow, const QColor& shaft) {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(bow.darker(170), 1));
  p.setBrush(bow);
  p.drawEllipse(QRectF(1.5, 1.5, 7, 7));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(3.8, 3.8, 2.4, 2.4));
  p.setPen(QPen(shaft.darker(170), 2.2, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(7, 7), QPointF(14, 14));
  p.drawLine(QPointF(11.5, 11.5), QPointF(13.5, 9.5));
  p.drawLine(QPointF(13.3, 13.3), QPointF(15, 11.6));
  p.setPen(QPen(shaft, 1.0, Qt::SolidLine, Qt::RoundCap));
  p.drawLine(QPointF(7, 7), QPointF(14, 14));
  return QIcon(pixmap);
}

// A red disc with a white vertical stroke and a dot below it.
QIcon RecIcon() {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(120, 0, 0), 1));
  p.setBrush(QColor(220, 30, 30));
  p.drawEllipse(QRectF(2.5, 2.5, 11, 11));
  p.setPen(QPen(Qt::white, 1.6));
  p.drawLine(QPointF(8, 4.5), QPointF(8, 9));
  p.drawPoint(QPointF(8, 11.3));
  return QIcon(pixmap);
}

// An orange disc with a white centre and four white spokes, one at each side.
QIcon RecoveredIcon() {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QPen(QColor(150, 60, 0), 1));
  p.setBrush(QColor(255, 140, 40));
  p.drawEllipse(QRectF(1.5, 1.5, 13, 13));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(5, 5, 6, 6));
  p.setPen(QPen(Qt::white, 2));
  p.drawLine(QPointF(8, 2), QPointF(8, 5));
  p.drawLine(QPointF(8, 11), QPointF(8, 14));
  p.drawLine(QPointF(2, 8), QPointF(5, 8));
  p.drawLine(QPointF(11, 8), QPointF(14, 8));
  return QIcon(pixmap);
}

// A red triangle with a white stroke and dot, drawn as a closed path.
QIcon DisasterIcon() {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath tri;
  tri.moveTo(8, 1.5);
  tri.lineTo(15, 14.5);
  tri.lineTo(1, 14.5);
  tri.closeSubpath();
  p.setPen(QPen(QColor(140, 0, 0), 1));
  p.setBrush(QColor(230, 40, 30));
  p.drawPath(tri);
  p.setPen(QPen(Qt::white, 1.8));
  p.drawLine(QPointF(8, 6), QPointF(8, 10));
  p.drawPoint(QPointF(8, 12.5));
  return QIcon(pixmap);
}

// Two overlapping sheets, the front one white with four blue lines at y 6, 8, 10 and 12.
QIcon FilesIcon() {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setPen(QColor(90, 90, 110));
  p.setBrush(QColor(235, 235, 245));
  p.drawRect(QRectF(4.5, 1.5, 9, 11));
  p.setBrush(Qt::white);
  p.drawRect(QRectF(2.5, 3.5, 9, 11));
  p.setPen(QColor(80, 110, 200));
  for (int y = 6; y <= 12; y += 2) p.drawLine(4, y, 9, y);
  return QIcon(pixmap);
}

QIcon PcIcon() {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setPen(QColor(60, 60, 70));
  p.setBrush(QColor(200, 200, 210));
  p.drawRect(QRectF(1.5, 1.5, 13, 9));
  p.setBrush(QColor(60, 120, 200));
  p.drawRect(QRectF(3.5, 3.5, 9, 5));
  p.setBrush(QColor(170, 170, 180));
  p.drawRect(QRectF(6.5, 10.5, 3, 2));
  p.drawRect(QRectF(3.5, 12.5, 9, 2));
  return QIcon(pixmap);
}

QIcon TopfieldIcon() {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(QColor(20, 20, 20));
  p.setBrush(QColor(70, 70, 80));
  p.drawRoundedRect(QRectF(0.5, 4.5, 15, 7), 1.5, 1.5);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(60, 220, 90));
  p.drawEllipse(QRectF(2.5, 7, 2.5, 2.5));
  p.setBrush(QColor(120, 200, 255));
  p.drawRect(QRectF(7, 6.8, 6.5, 3));
  return QIcon(pixmap);
}

// A filled triangle with no outline, pointing up when ascending and down otherwise.
QIcon SortIcon(bool ascending) {
  QPixmap pixmap = Blank();
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  QPainterPath tri;
  if (ascending) {
    tri.moveTo(8, 4.5);
    tri.lineTo(12.5, 11);
    tri.lineTo(3.5, 11);
  } else {
    tri.moveTo(3.5, 5);
    tri.lineTo(12.5, 5);
    tri.lineTo(8, 11.5);
  }
  tri.closeSubpath();
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(90, 90, 100));
  p.drawPath(tri);
  return QIcon(pixmap);
}

}  // namespace

// Registers each icon under its name; the two groups are noted below. "Directory" and
// "ExplorerClosed" are the same closed folder under two names. "KeyYG" is the only two-tone key: a
// yellow bow with a green shaft.
void Form1::RegisterIcons() {
  // Item icons (IL1), in their stored order.
  RegisterIcon("KeyBlue", KeyIcon(QColor(60, 110, 230), QColor(60, 110, 230)));
  RegisterIcon("Recovered", RecoveredIcon());
  RegisterIcon("KeyG", KeyIcon(QColor(40, 170, 60), QColor(40, 170, 60)));
  RegisterIcon("KeyY", KeyIcon(QColor(240, 200, 20), QColor(240, 200, 20)));
  RegisterIcon("KeyYG", KeyIcon(QColor(240, 200, 20), QColor(40, 170, 60)));
  RegisterIcon("Rec", RecIcon());
  RegisterIcon("Directory", FolderIcon(false));
  // Tree and header icons (IL2).
  RegisterIcon("ExplorerOpen", FolderIcon(true));
  RegisterIcon("Disaster", DisasterIcon());
  RegisterIcon("Files", FilesIcon());
  RegisterIcon("PC", PcIcon());
  RegisterIcon("Topfield", TopfieldIcon());
  RegisterIcon("ExplorerClosed", FolderIcon(false));
  RegisterIcon("SortEmpty", QIcon(Blank()));
  RegisterIcon("SortAsc", SortIcon(true));
  RegisterIcon("SortDesc", SortIcon(false));
}

// ------------------------------------------------------------ construction

Form1::Form1(QWidget* parent) : QMainWindow(parent) {
  // The order matters. The global pointer and main window are set first. Icons are registered
  // before the controls and menus are made, and ConnectSignals needs every widget and action
  // pointer those two create. The application-wide filter is installed last, once the window is
  // complete.
  setObjectName("Form1");
  setWindowTitle(kMainCaption);
  g_mainForm = this;
  widgets::SetMainWindow(this);
  HandOverToTools();
  RegisterIcons();
  CreateControls();
  CreateMenus();
  ConnectSignals();
  // Designed placement (twips; the frame is outside the client size).
  move(TwipsToPixels(kDesignLeft), TwipsToPixels(kDesignTop));
  // The design size includes the window frame, and resize sets the client area, so the frame is
  // taken off each dimension.
  resize(TwipsToPixels(kDesignWidth) - kFrameWidth, TwipsToPixels(kDesignHeight) - kFrameHeight);
  // Installed on qApp rather than on this window, so it sees input bound for every child widget.
  qApp->installEventFilter(this);
}

Form1::~Form1() {
  // Guarded because the application object may already be gone when the form is destroyed.
  if (qApp) qApp->removeEventFilter(this);
  if (g_mainForm == this) g_mainForm = nullptr;
  // The tool host is reset only when it still names this window.
  if (tools::MainWindowHost().Window == this) tools::SetMainWindowHost({});
}

namespace {

// Converts all four design values from twips to pixels.
void Place(QWidget* w, int left, int top, int width, int height) {
  w->setGeometry(TwipsToPixels(left), TwipsToPixels(top), TwipsToPixels(width),
                 TwipsToPixels(height));
}

}  // namespace

void Form1::CreateControls() {
  auto* client = new QWidget(this);
  client->setObjectName("Form1_Client");
  setCentralWidget(client);

  // Each pane is 6015 twips wide, and the right one starts at 6960. That leaves a 945-twip gap for
  // the transfer buttons: 6015 + 945 = 6960.
  const int paneLeft[2] = {0, 6960};
  for (int side = 0; side < 2; ++side) {
    const QString n = QString::number(side);
    Combo1[side] = new QComboBox(client);
    Combo1[side]->setObjectName("Combo1_" + n);
    Place(Combo1[side], paneLeft[side], 0, 6015, 315);

    Label1[side] = new QLabel(client);
    Label1[side]->setObjectName("Label1_" + n);
    Place(Label1[side], paneLeft[side], 360, 3900, 240);

    // The path label gives way to the summary: it shows the end of a long path.
    Label1[side + 2] = new widgets::ElidedLabel(client);
    Label1[side + 2]->setObjectName("Label1_" + QString::number(side + 2));
    Label1[side + 2]->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Right-aligned over the last 3000 twips of the pane: its left edge is the pane left plus 6015
    // - 3000 = 3015.
    Place(Label1[side + 2], paneLeft[side] + 6015 - 3000, 360, 3000, 240);

    TabStrip1[side] = new QTabWidget(client);
    TabStrip1[side]->setObjectName("TabStrip1_" + n);
    TabStrip1[side]->addTab(new QWidget(TabStrip1[side]), "Files");
    TabStrip1[side]->addTab(new QWidget(TabStrip1[side]), "Tree");
    TabStrip1[side]->setFocusPolicy(Qt::TabFocus);
    Place(TabStrip1[side], paneLeft[side], 600, 6015, 5400);

    // The tree and the list share one rectangle inside the tab strip; the selected tab decides
    // which of them is in front.
    TV1[side] = new TreeView(client);
    TV1[side]->setObjectName("TV1_" + n);
    Place(TV1[side], paneLeft[side] + 100, 1200, 5815, 4700);

    LV1[side] = new ListView(client);
    LV1[side]->setObjectName("LV1_" + n);
    Place(LV1[side], paneLeft[side] + 100, 1200, 5815, 4700);

    Command2[side] = new QPushButton("Refresh", client);
    Command2[side]->setAutoDefault(true);
    Command2[side]->setObjectName("Command2_" + n);
    // Right-aligned in the pane with a 100-twip margin (offset 6015 - 1000 - 100 = 4915), placed
    // at the height of the tab row.
    Place(Command2[side], paneLeft[side] + 6015 - 1000 - 100, 630, 1000, 330);
  }
  // Buttons 0 and 1 move or copy from left to right, buttons 2 and 3 from right to left; the
  // tooltips below follow that split.
  const char* captions[4] = {"Move", "Copy", "Move", "Copy"};
  const int tops[4] = {2100, 2580, 3660, 4140};
  for (int i = 0; i < 4; ++i) {
    Command1[i] = new QPushButton(captions[i], client);
    Command1[i]->setObjectName("Command1_" + QString::number(i));
    Command1[i]->setToolTip(i < 2 ? "Left to right" : "Right to left");
    // Enter on a focused button presses it, as Space does.
    Command1[i]->setAutoDefault(true);
    // Centred in the gap: (945 - 795) / 2 = 75 twips in from the left pane's edge.
    Place(Command1[i], 6015 + (945 - 795) / 2, tops[i], 795, 390);
  }
  // Each button is fitted to its caption only after it has been placed.
  for (QPushButton* b : Command1) widgets::FitButton(b, b->text());
  for (QPushButton* b : Command2) widgets::FitButton(b, b->text());
  Label2 = new QLabel(client);
  Label2->setObjectName("Label2");
  Label2->setAlignment(Qt::AlignCenter);
  Place(Label2, 6115, 360, 745, 240);
  // The list is in front of the tree until a tab says otherwise.
  for (int side = 0; side < 2; ++side) {
    TV1[side]->hide();
    LV1[side]->raise();
    // Refresh lies over the tab strip, so it is raised too and stays clickable.
    Command2[side]->raise();
  }
}

void Form1::CreateMenus() {
  QMenuBar* bar = menuBar();
  bar->setObjectName("Form1_MenuBar");

  Menu_File = AddMenu(bar, "Menu_File", "&File");
  Menu_File_ExportList = AddItem(Menu_File, "Menu_File_ExportList", "Export &List");
  Menu_File_Sep1 = AddSeparator(Menu_File, "Menu_File_Sep1");
  Menu_File_Exit = AddItem(Menu_File, "Menu_File_Exit", "E&xit");

  Menu_View = AddMenu(bar, "Menu_View", "&View");
  Menu_View_AbsoluteETA = AddItem(Menu_View, "Menu_View_AbsoluteETA", "&Absolute ETA");
  Menu_View_RelativeETA = AddItem(Menu_View, "Menu_View_RelativeETA", "&Relative ETA");
  Menu_View_ShowGB = AddItem(Menu_View, "Menu_View_ShowGB", "Show GB");
  // All three view entries are checkable and start unchecked.
  for (QAction* a : {Menu_View_AbsoluteETA, Menu_View_RelativeETA, Menu_View_ShowGB}) {
    a->setCheckable(true);
    a->setChecked(false);
  }

  Menu_Disk = AddMenu(bar, "Menu_Disk", "&Disk");
  // The second separator stays at the end of the menu outside write mode.
  Menu_Disk->setSeparatorsCollapsible(false);
  Menu_Disk_FSCK = AddItem(Menu_Disk, "Menu_Disk_FSCK", "&File system check");
  Menu_Disk_EnableWriting = AddItem(Menu_Disk, "Menu_Disk_EnableWriting", "Enable Write Mode");
  Menu_Disk_EnableWriting->setCheckable(true);
  Menu_Disk_Sep1 = AddSeparator(Menu_Disk, "Menu_Disk_Sep1");
  Menu_Disk_Scan = AddItem(Menu_Disk, "Menu_Disk_Scan", "&Scan / Match...");
  Menu_Disk_WriteRecovered = AddItem(Menu_Disk, "Menu_Disk_WriteRecovered", "&Write Recovered");
  Menu_Disk_AddREC = AddItem(Menu_Disk, "Menu_Disk_AddREC", "&Add REC Header");
  Menu_Disk_UndoAddREC = AddItem(Menu_Disk, "Menu_Disk_UndoAddREC", "&Undo Add REC Header");
  Menu_Disk_Sep2 = AddSeparator(Menu_Disk, "Menu_Disk_Sep2");
  Menu_Disk_ChangeD0D1 = AddItem(Menu_Disk, "Menu_Disk_ChangeD0D1", "Change D0 -> D1");

  Menu_Expert = AddMenu(bar, "Menu_Expert", "&Expert");
  Menu_Expert_ReadCluster = AddItem(Menu_Expert, "Menu_Expert_ReadCluster", "&Read Cluster...");
  Menu_Expert_WriteCluster = AddItem(Menu_Expert, "Menu_Expert_WriteCluster", "&Write Cluster...");
  Menu_Expert_Sep1 = AddSeparator(Menu_Expert, "Menu_Expert_Sep1");
  Menu_Expert_SaveSystemClusters =
      AddItem(Menu_Expert, "Menu_Expert_SaveSystemClusters", "&Save System Clusters...");
  Menu_Expert_RestoreSystemClusters =
      AddItem(Menu_Expert, "Menu_Expert_RestoreSystemClusters", "Res&tore System Clusters...");
  Menu_Expert_Sep2 = AddSeparator(Menu_Expert, "Menu_Expert_Sep2");
  Menu_Expert_ExportClusterChain =
      AddItem(Menu_Expert, "Menu_Expert_ExportClusterChain", "&Export FAT...");
  Menu_Expert_ImportFAT = AddItem(Menu_Expert, "Menu_Expert_ImportFAT", "&Import FAT...");
  Menu_Expert_Defragment = AddItem(Menu_Expert, "Menu_Expert_Defragment", "&Defragment disk...");
  Menu_Expert_KillDisk = AddItem(Menu_Expert, "Menu_Expert_KillDisk", "&Kill Disk...");

  // The context menu: its top entry "LV_Context" is not in the menu bar.
  Menu_LVContext = new QMenu("LV_Context", this);
  Menu_LVContext->setObjectName("Menu_LVContext");
  Menu_LVContext->menuAction()->setObjectName("Menu_LVContext");
  Menu_LVContext_Refresh = AddItem(Menu_LVContext, "Menu_LVContext_Refresh", "Re&fresh");
  Menu_LVContext_Copy = AddItem(Menu_LVContext, "Menu_LVContext_Copy", "&Copy");
  Menu_LVContext_Move = AddItem(Menu_LVContext, "Menu_LVContext_Move", "&Move");
  Menu_LVContext_Rename = AddItem(Menu_LVContext, "Menu_LVContext_Rename", "&Rename");
  Menu_LVContext_Erase = AddItem(Menu_LVContext, "Menu_LVContext_Erase", "&Erase");
  Menu_LVContext_CreateSubDir =
      AddItem(Menu_LVContext, "Menu_LVContext_CreateSubDir", "Create &SubDir");
  Menu_LVContext_Sep1 = AddSeparator(Menu_LVContext, "Menu_LVContext_Sep1");
  Menu_LVContext_SelectAll = AddItem(Menu_LVContext, "Menu_LVContext_SelectAll", "Select &All");
  Menu_LVContext_SelectToggle =
      AddItem(Menu_LVContext, "Menu_LVContext_SelectToggle", "Select &Toggle");
  Menu_LVContext_SelectNone = AddItem(Menu_LVContext, "Menu_LVContext_SelectNone", "Select &None");
  Menu_LVContext_SelectUncrypted =
      AddItem(Menu_LVContext, "Menu_LVContext_SelectUncrypted", "Select &Uncrypted");
  Menu_LVContext_Sep2 = AddSeparator(Menu_LVContext, "Menu_LVContext_Sep2");
  Menu_LVContext_SetUnCrypted =
      AddItem(Menu_LVContext, "Menu_LVContext_SetUnCrypted", "Set Uncrypted");
  Menu_LVContext_SetPartiallyCrypted =
      AddItem(Menu_LVContext, "Menu_LVContext_SetPartiallyCrypted", "Set Partially Crypted");
  Menu_LVContext_SetCrypted = AddItem(Menu_LVContext, "Menu_LVContext_SetCrypted", "Set Crypted");
  Menu_LVContext_ScanStream = AddItem(Menu_LVContext, "Menu_LVContext_ScanStream", "Scan Stream");
  Menu_LVContext_Sep3 = AddSeparator(Menu_LVContext, "Menu_LVContext_Sep3");
  Menu_LVContext_EditEventDescriptions = AddItem(
      Menu_LVContext, "Menu_LVContext_EditEventDescriptions", "Edit Event Descriptions...");
  Menu_LVContext_EditFileDate =
      AddItem(Menu_LVContext, "Menu_LVContext_EditFileDate", "Edit File Date...");
  Menu_LVContext_AutoSetFileDate =
      AddItem(Menu_LVContext, "Menu_LVContext_AutoSetFileDate", "Automatic File Date");
}

void Form1::ConnectPaneSignals(int side) {
  // Every handler below runs through TrapProcedure under its own name. side is captured by value;
  // the inner lambda captures by reference, which holds because TrapProcedure calls it before the
  // outer lambda returns.
  connect(Combo1[side], &QComboBox::currentIndexChanged, this, [this, side](int) {
    core::TrapProcedure("Combo1_Click", [&] { Combo1_Click(side); });
  });
  connect(TabStrip1[side], &QTabWidget::currentChanged, this, [this, side](int) {
    core::TrapProcedure("TabStrip1_Click", [&] { TabStrip1_Click(side); });
  });
  // A click on the tab already selected brings its control to the front again.
  connect(TabStrip1[side], &QTabWidget::tabBarClicked, this, [this, side](int index) {
    // Only a click on the tab that is already current runs the handler here; switching to another
    // tab reaches it through currentChanged.
    if (index >= 0 && index == TabStrip1[side]->currentIndex())
      core::TrapProcedure("TabStrip1_Click", [&] { TabStrip1_Click(side); });
  });
  connect(Command2[side], &QPushButton::clicked, this, [this, side] {
    core::TrapProcedure("Command2_Click", [&] { Command2_Click(side); });
  });

  ListView* lv = LV1[side];
  connect(lv, &ListView::MouseDown, this,
          [this, side](Qt::MouseButton b, Qt::KeyboardModifiers m, QPoint p) {
            // The button, modifiers and position are handed on unchanged.
            core::TrapProcedure("LV1_MouseDown", [&] { LV1_MouseDown(side, b, m, p); });
          });
  connect(lv, &ListView::Click, this, [this, side] {
    core::TrapProcedure("LV1_Click", [&] { LV1_Click(side); });
  });
  connect(lv, &ListView::GotFocus, this, [this, side] {
    core::TrapProcedure("LV1_GotFocus", [&] { LV1_GotFocus(side); });
  });
  connect(lv, &ListView::ItemClick, this, [this, side](const QString& key) {
    core::TrapProcedure("LV1_ItemClick", [&] { LV1_ItemClick(side, key); });
  });
  connect(lv, &ListView::ItemCheck, this, [this, side](const QString& key, bool checked) {
    core::TrapProcedure("LV1_ItemCheck", [&] { LV1_ItemCheck(side, key, checked); });
  });
  connect(lv, &ListView::DblClick, this, [this, side] {
    core::TrapProcedure("LV1_DblClick", [&] { LV1_DblClick(side); });
  });
  connect(lv, &ListView::ColumnClick, this, [this, side](int column) {
    core::TrapProcedure("LV1_ColumnClick", [&] { LV1_ColumnClick(side, column); });
  });
  // The cancel pointer goes to the handler, which can set it to refuse the edit.
  connect(lv, &ListView::BeforeLabelEdit, this,
          [this, side](const QString& key, bool* cancel) {
            core::TrapProcedure("LV1_BeforeLabelEdit",
                                [&] { LV1_BeforeLabelEdit(side, key, cancel); });
          });
  connect(lv, &ListView::AfterLabelEdit, this,
          [this, side](const QString& key, const QString& text, bool* cancel) {
            core::TrapProcedure("LV1_AfterLabelEdit",
                                [&] { LV1_AfterLabelEdit(side, key, text, cancel); });
          });

  TreeView* tv = TV1[side];
  connect(tv, &TreeView::NodeClick, this, [this, side](const QString& key) {
    core::TrapProcedure("TV1_NodeClick", [&] { TV1_NodeClick(side, key); });
  });
  connect(tv, &TreeView::Expand, this, [this, side](const QString& key) {
    core::TrapProcedure("TV1_Expand", [&] { TV1_Expand(side, key); });
  });
}

void Form1::ConnectMenuSignals() {
  // One row per menu action: the action, the name given to TrapProcedure and the member handler. A
  // single loop then wires every row.
  struct Wire {
    QAction* Action;
    const char* Name;
    void (Form1::*Handler)();
  };
  const Wire wires[] = {
      {Menu_File_ExportList, "Menu_File_ExportList_Click", &Form1::Menu_File_ExportList_Click},
      {Menu_File_Exit, "Menu_File_Exit_Click", &Form1::Menu_File_Exit_Click},
      {Menu_View_AbsoluteETA, "Menu_View_AbsoluteETA_Click", &Form1::Menu_View_AbsoluteETA_Click},
      {Menu_View_RelativeETA, "Menu_View_RelativeETA_Click", &Form1::Menu_View_RelativeETA_Click},
      {Menu_View_ShowGB, "Menu_View_ShowGB_Click", &Form1::Menu_View_ShowGB_Click},
      {Menu_Disk_FSCK, "Menu_Disk_FSCK_Click", &Form1::Menu_Disk_FSCK_Click},
      {Menu_Disk_EnableWriting, "Menu_Disk_EnableWriting_Click",
       &Form1::Menu_Disk_EnableWriting_Click},
      {Menu_Disk_Scan, "Menu_Disk_Scan_Click", &Form1::Menu_Disk_Scan_Click},
      {Menu_Disk_WriteRecovered, "Menu_Disk_WriteRecovered_Click",
       &Form1::Menu_Disk_WriteRecovered_Click},
      {Menu_Disk_AddREC, "Menu_Disk_AddREC_Click", &Form1::Menu_Disk_AddREC_Click},
      {Menu_Disk_UndoAddREC, "Menu_Disk_UndoAddREC_Click", &Form1::Menu_Disk_UndoAddREC_Click},
      {Menu_Disk_ChangeD0D1, "Menu_Disk_ChangeD0D1_Click", &Form1::Menu_Disk_ChangeD0D1_Click},
      {Menu_Expert_ReadCluster, "Menu_Expert_ReadCluster_Click",
       &Form1::Menu_Expert_ReadCluster_Click},
      {Menu_Expert_WriteCluster, "Menu_Expert_WriteCluster_Click",
       &Form1::Menu_Expert_WriteCluster_Click},
      {Menu_Expert_SaveSystemClusters, "Menu_Expert_SaveSystemClusters_Click",
       &Form1::Menu_Expert_SaveSystemClusters_Click},
      {Menu_Expert_RestoreSystemClusters, "Menu_Expert_RestoreSystemClusters_Click",
       &Form1::Menu_Expert_RestoreSystemClusters_Click},
      {Menu_Expert_ExportClusterChain, "Menu_Expert_ExportClusterChain_Click",
       &Form1::Menu_Expert_ExportClusterChain_Click},
      {Menu_Expert_ImportFAT, "Menu_Expert_ImportFAT_Click", &Form1::Menu_Expert_ImportFAT_Click},
      {Menu_Expert_Defragment, "Menu_Expert_Defragment_Click",
       &Form1::Menu_Expert_Defragment_Click},
      {Menu_Expert_KillDisk, "Menu_Expert_KillDisk_Click", &Form1::Menu_Expert_KillDisk_Click},
      {Menu_LVContext_Refresh, "Menu_LVContext_Refresh_Click",
       &Form1::Menu_LVContext_Refresh_Click},
      {Menu_LVContext_Copy, "Menu_LVContext_Copy_Click", &Form1::Menu_LVContext_Copy_Click},
      {Menu_LVContext_Move, "Menu_LVContext_Move_Click", &Form1::Menu_LVContext_Move_Click},
      {Menu_LVContext_Rename, "Menu_LVContext_Rename_Click", &Form1::Menu_LVContext_Rename_Click},
      {Menu_LVContext_Erase, "Menu_LVContext_Erase_Click", &Form1::Menu_LVContext_Erase_Click},
      {Menu_LVContext_CreateSubDir, "Menu_LVContext_CreateSubDir_Click",
       &Form1::Menu_LVContext_CreateSubDir_Click},
      {Menu_LVContext_SelectAll, "Menu_LVContext_SelectAll_Click",
       &Form1::Menu_LVContext_SelectAll_Click},
      {Menu_LVContext_SelectToggle, "Menu_LVContext_SelectToggle_Click",
       &Form1::Menu_LVContext_SelectToggle_Click},
      {Menu_LVContext_SelectNone, "Menu_LVContext_SelectNone_Click",
       &Form1::Menu_LVContext_SelectNone_Click},
      {Menu_LVContext_SelectUncrypted, "Menu_LVContext_SelectUncrypted_Click",
       &Form1::Menu_LVContext_SelectUncrypted_Click},
      {Menu_LVContext_SetUnCrypted, "Menu_LVContext_SetUnCrypted_Click",
       &Form1::Menu_LVContext_SetUnCrypted_Click},
      {Menu_LVContext_SetPartiallyCrypted, "Menu_LVContext_SetPartiallyCrypted_Click",
       &Form1::Menu_LVContext_SetPartiallyCrypted_Click},
      {Menu_LVContext_SetCrypted, "Menu_LVContext_SetCrypted_Click",
       &Form1::Menu_LVContext_SetCrypted_Click},
      {Menu_LVContext_ScanStream, "Menu_LVContext_ScanStream_Click",
       &Form1::Menu_LVContext_ScanStream_Click},
      {Menu_LVContext_EditEventDescriptions, "Menu_LVContext_EditEventDescriptions_Click",
       &Form1::Menu_LVContext_EditEventDescriptions_Click},
      {Menu_LVContext_EditFileDate, "Menu_LVContext_EditFileDate_Click",
       &Form1::Menu_LVContext_EditFileDate_Click},
      {Menu_LVContext_AutoSetFileDate, "Menu_LVContext_AutoSetFileDate_Click",
       &Form1::Menu_LVContext_AutoSetFileDate_Click},
  };
  for (const Wire& w : wires) {
    // name and handler are copied into the lambda. The wires array is local and is gone once this
    // method returns, long before any action is triggered.
    const char* name = w.Name;
    auto handler = w.Handler;
    connect(w.Action, &QAction::triggered, this, [this, name, handler] {
      core::TrapProcedure(name, [&] { (this->*handler)(); });
    });
  }
}

void Form1::ConnectSignals() {
  for (int side = 0; side < 2; ++side) ConnectPaneSignals(side);
  // Each transfer button passes its index, 0 to 3, on to Command1_Click.
  for (int i = 0; i < 4; ++i) {
    connect(Command1[i], &QPushButton::clicked, this, [this, i] {
      core::TrapProcedure("Command1_Click", [&] { Command1_Click(i); });
    });
  }
  ConnectMenuSignals();
}

// ------------------------------------------------------------ key preview

bool Form1::InMainWindow(QObject* object) const {
  // True only for a widget whose top-level window is this form. Objects that are not widgets, and
  // widgets inside separate dialogs, give false.
  auto* widget = qobject_cast<QWidget*>(object);
  return widget != nullptr && widget->window() == this;
}

namespace {

// Mouse, key, wheel, context-menu and shortcut events count as user input; repaints and other
// events do not.
bool IsUserInput(QEvent::Type type) {
  switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::Wheel:
    case QEvent::ContextMenu:
    case QEvent::Shortcut:
    case QEvent::ShortcutOverride:
      return true;
    default:
      return false;
  }
}

}  // namespace

// A scripted UI answers from its own state. Otherwise true only when the current UI is the
// installed Qt UI and that UI has a wait window.
bool WaitWindowUp() {
  if (auto* scripted = dynamic_cast<ui::ScriptedUi*>(&ui::Current()))
    return scripted->WaitShown();
  QtUi* installed = InstalledUi();
  return installed != nullptr && &ui::Current() == installed && installed->WaitWindow() != nullptr;
}

bool Form1::eventFilter(QObject* watched, QEvent* event) {
  // Events that are not input, and events for other windows, are let through untouched.
  if (!IsUserInput(event->type()) || !InMainWindow(watched)) return false;
  // While a disk loads or is checked behind the wait window, the window
  // processes its repaints but takes no input: no handler may run in the
  // middle of that step.
  if (WaitWindowUp()) return true;
  // Beyond this point only key presses are looked at; every other input passes.
  if (event->type() != QEvent::KeyPress) return false;
  // A key travels up the parent chain; the window sees it once, at the
  // first receiver.
  auto* key = static_cast<QKeyEvent*>(event);
  // The event object and its timestamp are both compared, so a new event that happens to reuse the
  // last event's address is not mistaken for the same key.
  if (key == lastKeyEvent_ && key->timestamp() == lastKeyTime_) return false;
  lastKeyEvent_ = key;
  lastKeyTime_ = key->timestamp();
  // While a modal dialog is open, keys go to it as usual.
  if (QApplication::activeModalWidget() != nullptr) return false;
  // Builds a character code: Ctrl with a letter gives 1 to 26, Return or Enter gives 13, and
  // otherwise the key's first UTF-16 unit is used. Keys without text, such as arrows, stay 0 and
  // are not handled here.
  int code = 0;
  const bool ctrl = (key->modifiers() & Qt::ControlModifier) != 0;
  if (ctrl && key->key() >= Qt::Key_A && key->key() <= Qt::Key_Z) {
    code = key->key() - Qt::Key_A + 1;   // Ctrl+A = 1, Ctrl+C = 3, Ctrl+M = 13
  } else if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
    code = 13;
  } else if (!key->text().isEmpty()) {
    code = key->text().at(0).unicode();
  }
  if (code == 0) return false;
  bool consumed = false;
  // The handler gets the code by reference and consumes the key by setting it to 0. If it does not
  // finish, consumed stays false and the key goes on to its widget.
  core::TrapProcedure("Form_KeyPress", [&] {
    int k = code;
    Form_KeyPress(k);
    consumed = (k == 0);
  });
  return consumed;
}

// ---------------------------------------------------------------- helpers

namespace {
// The full path is kept in a widget property, because the label's shown text may be elided or
// converted and cannot be read back.
constexpr const char* kPathProperty = "path";
}

// Returns the stored path, not the text the label shows.
QString Form1::PathLabel(int side) const {
  return Label1[side + 2]->property(kPathProperty).toString();
}

// For a side whose DiskId is 1 or more, the key is turned back into bytes and stored as
// CurrentFolder. The label then shows it with undecodable bytes as U+FFFD. Other sides show the
// path as given. The property always holds the path as passed in.
void Form1::SetPathLabel(int side, const QString& path) {
  Label1[side + 2]->setProperty(kPathProperty, path);
  QString shown = path;
  if (core::DiskId[side] >= 1) {
    core::CurrentFolder[side] = KeyToPc(path);
    shown = PcToDisplay(core::CurrentFolder[side]);
  }
  Label1[side + 2]->setText(shown);
  Label1[side + 2]->setToolTip(shown);
}

// True only when the side's DiskId is below 1 and its stored path is exactly a single backslash.
bool Form1::AtRecorderRoot(int side) const {
  return core::DiskId[side] < 1 && PathLabel(side) == "\\";
}

// Each side has its own bit in core::Flags.
bool Form1::SideWritable(int side) {
  return (core::Flags & (side == 0 ? core::FlagSide0Writable : core::FlagSide1Writable)) != 0;
}

// The disk id is stored as item data by AddChooserEntry. An empty chooser has index -1, which
// gives kNoDisk.
int32_t Form1::SelectedDiskId(int side) const {
  const int index = Combo1[side]->currentIndex();
  if (index < 0) return core::kNoDisk;
  return Combo1[side]->itemData(index).toInt();
}

// The signal is blocked while the index is set, so the connected handler does not fire.
// Combo1_Click is then called directly, once, outside TrapProcedure, and only for an index of 0 or
// more.
void Form1::SelectChooserEntry(int side, int index) {
  {
    QSignalBlocker block(Combo1[side]);
    Combo1[side]->setCurrentIndex(index);
  }
  if (index >= 0) Combo1_Click(side);
}

// Blocked because adding the first item to an empty combo box makes it current and would otherwise
// run the selection handler.
void Form1::AddChooserEntry(int side, const QString& text, int32_t diskId) {
  QSignalBlocker block(Combo1[side]);
  Combo1[side]->addItem(text, QVariant(static_cast<int>(diskId)));
}

// A key is one prefix character followed by a decimal index. Keys shorter than two characters and
// "D.." in any case give -1. Examples: "F12" gives 12, while "Fx" and "F-3" give -1.
int Form1::IndexFromKey(const QString& key) {
  if (key.size() < 2 || key.compare("D..", Qt::CaseInsensitive) == 0) return -1;
  bool ok = false;
  const int index = key.mid(1).toInt(&ok);
  return ok && index >= 0 ? index : -1;
}

// Goes through PcToKey, so bytes that are not UTF-8 survive and KeyToPc can restore them.
QString Form1::PcDriveRoot(int32_t diskId) {
  return PcToKey(core::DriveRoot(diskId));
}

}  // namespace mainwindow
