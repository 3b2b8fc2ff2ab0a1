// frmMain: the logger's one window. It shows the level bar with its dB scale,
// the four modes, the three status lamps and every setting, owns Timer1, which
// drives the whole logger, and runs the load and unload of the logger.
//
// Controls are public members under the names and indexes the rest of the
// system knows them by; control arrays keep their own indexes (optStereo[1] is
// "Mono"; optStereo[0] does not exist and stays null).
#pragma once

#include <QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <unordered_map>

#include "control/MainWindow.h"
#include "control/ModeSwitch.h"

class QButtonGroup;
class QCheckBox;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;
class QTimer;

class frmMain : public QWidget, public MainWindow {
  Q_OBJECT

 public:
  explicit frmMain(QWidget* parent = nullptr);
  ~frmMain() override;

  // The window's load: fills the controls from Record and selects the buttons
  // that match it, which runs their handlers and opens the capture device.
  // Runs once; showing the window runs it first if nobody has.
  void Load();
  bool Loaded() const { return loaded_; }

  // The one way the program changes these controls: the control takes the new
  // state and its Click handler runs exactly as after a user's click. Selecting
  // an option button always raises Click; ticking or clearing a box raises it
  // only when the state changes; choosing a list item raises it.
  void SetByCode(QRadioButton* button);
  void SetByCode(QCheckBox* box, bool ticked);
  void SetByCode(QComboBox* list, int index);

  // MainWindow
  void RefreshStatus() override;
  void SetMeterWidth(float twips) override;
  void SetMeterColour(Rgb colour) override;
  void SetTimerInterval(int milliseconds) override;
  bool CheckOldTicked() const override;
  bool FullOptionSelected(int index) const override;
  void SelectMode(std::int16_t index) override;

  // Controls, in the order of the window's definition.
  QGroupBox* FrameNew;
  QComboBox* cmbMinutes;
  QCheckBox* CheckPaus;
  QLineEdit* tbxDB;
  QLineEdit* tbxSec;
  QLabel* lblMinutes;
  std::array<QLabel*, 2> lbldBFor{};
  QGroupBox* FrameStart;
  QLineEdit* tbxHours;
  std::array<QRadioButton*, 2> optDur{};
  QLineEdit* tbxTimeStart;
  QLabel* lbKeep;
  QGroupBox* FrameFull;
  QLineEdit* tbxFull;
  std::array<QRadioButton*, 2> optFull{};
  QLineEdit* tbxOld;
  QCheckBox* CheckOld;
  QLabel* lblFull;
  std::array<QRadioButton*, kModeCount> optMode{};  // by ModeIndex
  QGroupBox* FrameBitRate;
  QComboBox* cmbBitRate;
  std::array<QRadioButton*, 3> optStereo{};  // indexes 1 and 2
  QTimer* Timer1;
  QFrame* frameVu;
  std::array<QLabel*, 2> lblVu{};
  QLabel* lblWrite;
  QLabel* lblAuto;
  QLabel* lblCapture;
  QLabel* lbldB;

  // The four independent option groups.
  QButtonGroup* optModeGroup;
  QButtonGroup* optStereoGroup;
  QButtonGroup* optDurGroup;
  QButtonGroup* optFullGroup;

 signals:
  // A Click handler has just been raised for this control (by a user or by code).
  void ClickRaised(QObject* control);

 protected:
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void CreateControls();
  void ConnectHandlers();
  void RaiseClick(QObject* control);
  void OnClick(QObject* control, std::function<void()> handler);
  void OnLostFocus(QLineEdit* box, std::function<std::string(std::string_view)> validator);

  void cmbBitRate_Click();
  void cmbMinutes_Click();
  void optStereo_Click(std::int16_t index);
  void optDur_Click(std::int16_t index);
  void optFull_Click(std::int16_t index);
  void CheckPaus_Click();
  void CheckOld_Click();

  std::unordered_map<QObject*, std::function<void()>> clickHandlers_;
  std::unordered_map<QObject*, std::function<void()>> lostFocusHandlers_;
  bool loaded_ = false;
  bool unloaded_ = false;
};
