/*
 * Puts up two buttons wired to one slot, which stores the choice and ends the dialog. The result
 * code is the same for both buttons, so the choice has to be read through selectedOption().
 */
#include "MemoryOptDlg.h"

#include <QLabel>
#include <QPushButton>

#include "DeckUi.h"

MemoryOptDlg::MemoryOptDlg(bool canReturn, QWidget* parent) : QDialog(parent) {
  setObjectName("MemoryOptDlg");
  resize(400, 150);
  setWindowTitle(tr("Warning"));
  setStyleSheet(deck::kDialogStyle);
  m_label = new QLabel(tr("The camera memory is full. Please select one of the options below."), this);
  m_label->setObjectName("label");
  m_label->setGeometry(10, 10, 380, 30);
  m_label->setWordWrap(true);
  m_option1 = new QPushButton(tr("Format camera memory and restart."), this);
  m_option1->setObjectName("Option1");
  m_option1->setGeometry(10, 50, 380, 40);
  m_option2 = new QPushButton(canReturn ? tr("Return to the previous view and save images")
                                        : tr("View recorded images or save them"),
                              this);
  m_option2->setObjectName("Option2");
  m_option2->setGeometry(9, 100, 380, 40);
  for (QPushButton* b : {m_option1, m_option2}) {
    // QDialog presses an auto-default button on Enter, and a focused button takes Space. With
    // either left on, a key press could choose formatting.
    b->setAutoDefault(false);
    b->setFocusPolicy(Qt::NoFocus);
    connect(b, &QPushButton::clicked, this, &MemoryOptDlg::SelectOption);
  }
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::CustomizeWindowHint);
  // Escape or closing the window keeps the recordings.
  m_option = kReturn;
}

MemoryOptDlg::~MemoryOptDlg() = default;

void MemoryOptDlg::SelectOption() {
  // Called directly instead of by a button's signal, sender() is null, which also ends up as
  // kReturn.
  m_option = sender() == m_option1 ? kFormat : kReturn;
  done(1);
}
