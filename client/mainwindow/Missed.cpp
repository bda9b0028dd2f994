/*
 * Builds the missed-call notice, a centred label above OK and Cancel, and records in FResult how
 * it closed. OK stores mfOk; Cancel, Escape and the close button all pass through reject and store
 * mfCancel; CloseNotice stores mfNone. Every showing first resets the answer to mfNone. Localize
 * reapplies all texts and redraws the count, so SetCount may come before or after a language
 * change.
 */
#include "Missed.h"

#include "ui/Placed.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

TMissedForm::TMissedForm(QWidget* Owner) : QDialog(Owner)
{
    TeLabel1 = PlainLabel(this);
    TeLabel1->setAlignment(Qt::AlignCenter);
    TeButton1 = new QPushButton(this);
    TeButton2 = new QPushButton(this);
    TeButton1->setDefault(true);
    // OK calls done directly instead of accept, so the answer is stored before the dialog closes.
    connect(TeButton1, &QPushButton::clicked, this, [this] {
        FResult = mfOk;
        QDialog::done(Accepted);
    });
    connect(TeButton2, &QPushButton::clicked, this, &TMissedForm::reject);

    auto layout = new QVBoxLayout(this);
    layout->addWidget(TeLabel1);
    auto buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(TeButton1);
    buttons->addWidget(TeButton2);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    Localize();
}

void TMissedForm::Localize()
{
    setWindowTitle(LoadLocalizedString(55146));
    // Translated titles can be longer than the notice: the desktop shows them whole.
    setMinimumWidth(qMax(MinimumWidth, TitleBarWidth(this)));
    TeButton1->setText(LoadLocalizedString(55213));
    TeButton2->setText(LoadLocalizedString(55214));
    // Redraws the notice from the stored count, so the number survives a change of language.
    SetCount(FCount);
}

void TMissedForm::SetCount(int Count)
{
    FCount = Count;
    // Only a count above 1 gets the numbered text; 1, 0 and negative counts all get the
    // single-call text.
    TeLabel1->setText(Count > 1 ? FormatText(LoadLocalizedString(55133), {QString::number(Count)})
                                : LoadLocalizedString(55135));
}

void TMissedForm::CloseNotice()
{
    FResult = mfNone;
    QDialog::done(Rejected);
}

void TMissedForm::showEvent(QShowEvent* Event)
{
    // A form shown again after closing must not keep the previous answer.
    FResult = mfNone;
    QDialog::showEvent(Event);
}

void TMissedForm::reject()
{
    FResult = mfCancel;
    QDialog::done(Rejected);
}
