#pragma once
// The port picker: a drop-down list of the present COM ports 1..32, entries
// "COM %d" carrying their numbers, with a number of its own (0 = none).
// Bound to a port, a user's choice sets the port's number and opens it; the
// change event comes first. Each entry's tooltip names the device behind it;
// the picker's own tooltip says why a port folder is ignored, and with no
// port found, where ports are explained.

#include <QComboBox>

class SerialLine;

class TAfPortComboBox : public QComboBox {
  Q_OBJECT
 public:
  explicit TAfPortComboBox(QWidget* parent = nullptr);

  void SetComPort(SerialLine* port);   // binding: takes the port's number
  int MaxComPorts() const { return m_maxComPorts; }
  void SetMaxComPorts(int n) { m_maxComPorts = n; }

  int ComNumber() const { return m_number; }
  void SetComNumber(int number);

  void FillList();   // lists the present ports, keeps the number's entry selected

  // What a user's choice of entry `index` does, in its order.
  void Choose(int index);

 signals:
  void Change();
  void Exit();

 protected:
  // The wheel acts only on a focused control: scrolling over the window must
  // not change a setting or a motor's speed on its way past.
  void wheelEvent(QWheelEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;
  void showPopup() override;

 private:
  void SelectNumber();
  bool FocusInOwnList() const;   // the focus went into the picker's open list
  SerialLine* m_port = nullptr;
  int m_number = 0;
  int m_maxComPorts = 32;
};
