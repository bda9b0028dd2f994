/*
 * Shows one page of the first-run window at a time. A Show...Page method sets PageIndex, takes
 * that page's step line and title from PageTexts and leaves only its controls visible; the caller
 * then runs the window modally. Each show by the program sets Cancelled, which only Next and Login
 * clear, so leaving by Cancel, Escape or the frame keeps it set; Login also sets LoginChosen.
 * Closing that way first asks the page's question, except on the account page. The two links open
 * PrivacyURL and RegistrationURL, which the caller fills, and stay disabled while their address is
 * empty.
 */
#include "WizardsInfo.h"

#include "ui/MessageDlg.h"
#include "ui/Placed.h"

#include <QComboBox>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QShowEvent>

namespace {

// String ids of each page's step line, frame caption and question before
// cancelling, by page index (the account page closes without one).
struct TPageTexts
{
    int Step;
    int Caption;
    int CancelQuestion;
};

// Indexed by PageIndex, so the rows must keep the order of TPage; a CancelQuestion of 0 closes
// without asking.
const TPageTexts PageTexts[] = {
    {55026, 55001, 55003}, // hardware
    {55027, 55275, 55297}, // network
    {55028, 55030, 0},     // account
    {55029, 55031, 55032}, // language
};

const TPageTexts* PageTextsOf(int PageIndex)
{
    // Before any page is chosen PageIndex is -1 and this gives nullptr, so the step line and title
    // stay as they are and Cancel closes at once.
    return PageIndex >= 0 && PageIndex < int(std::size(PageTexts)) ? &PageTexts[PageIndex]
                                                                   : nullptr;
}

} // namespace

TInfoFormForm::TInfoFormForm(QWidget* Owner)
    : QDialog(Owner), HeaderPanel(new QFrame(this)), StepLabel(new QLabel(HeaderPanel)),
      HardwareLabel1(PlacedTextLabel(HeaderPanel, {10, 36, 280, 120})),
      NetLabel1(PlacedTextLabel(HeaderPanel, {10, 36, 280, 120})),
      LoginLabel1(PlacedTextLabel(HeaderPanel, {10, 32, 280, 74})),
      LoginLabel4(PlacedTextLabel(HeaderPanel, {10, 108, 280, 16})),
      LoginLabel6(PlacedTextLabel(HeaderPanel, {10, 126, 280, 32})), // two lines
      LoginLabel7(PlacedTextLabel(HeaderPanel, {10, 160, 280, 16})),
      LoginLabel8(PlacedTextLabel(HeaderPanel, {10, 178, 280, 16})),
      LanguageLabel(PlacedTextLabel(HeaderPanel, {10, 36, 280, 32})),
      LangCombo(new QComboBox(HeaderPanel)), NextButton(new QPushButton(this)),
      LoginButton(new QPushButton(this)), CancelButton(new QPushButton(this))
{
    setFixedSize(Scaled(QSize(ClientWidth, ClientHeight)));
    HeaderPanel->setGeometry(Scaled(QRect(6, 4, 300, 196)));
    HeaderPanel->setFrameShape(QFrame::StyledPanel);
    StepLabel->setGeometry(Scaled(QRect(10, 8, 280, 22)));
    QFont stepFont = StepLabel->font();
    stepFont.setBold(true);
    // For example, a label at 8 points becomes 10.
    stepFont.setPointSizeF(stepFont.pointSizeF() * 1.25);
    StepLabel->setFont(stepFont);
    LangCombo->setGeometry(Scaled(QRect(10, 76, 280, 24)));
    NextButton->setGeometry(Scaled(QRect(136, 208, 82, 25)));
    // Next and Login share one place; SetVisibe shows Login only on the account page, the one page
    // without Next.
    LoginButton->setGeometry(Scaled(QRect(136, 208, 82, 25)));
    CancelButton->setGeometry(Scaled(QRect(224, 208, 82, 25)));
    NextButton->setDefault(true);
    for (QLabel* link : {LoginLabel4, LoginLabel7}) {
        link->setTextFormat(Qt::RichText);
        link->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    }
    // Uses the size fixed above, so it must come after setFixedSize; without a primary screen the
    // window keeps its default place.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        move(screen->availableGeometry().center() - rect().center());

    connect(NextButton, &QPushButton::clicked, this, &TInfoFormForm::NextButtonClick);
    connect(LoginButton, &QPushButton::clicked, this, &TInfoFormForm::LoginButtonClick);
    connect(CancelButton, &QPushButton::clicked, this, &TInfoFormForm::CancelButtonClick);
    connect(LoginLabel4, &QLabel::linkActivated, this, &TInfoFormForm::LoginLabel4Click);
    connect(LoginLabel7, &QLabel::linkActivated, this, &TInfoFormForm::LoginLabel7Click);

    // Until a page is chosen, only Cancel is visible.
    SetVisibe(false, false, false, false);
    Localize();
    LoginChosen = false;
}

void TInfoFormForm::Localize()
{
    HardwareLabel1->setText(LoadLocalizedString(55033));
    NetLabel1->setText(LoadLocalizedString(55034));
    LoginLabel1->setText(LoadLocalizedString(55035));
    LoginLabel6->setText(LoadLocalizedString(55036));
    LoginLabel8->setText(LoadLocalizedString(55037));
    LanguageLabel->setText(LoadLocalizedString(55038));
    NextButton->setText(LoadLocalizedString(54998));
    LoginButton->setText(LoadLocalizedString(55039));
    CancelButton->setText(LoadLocalizedString(55214));
    ApplyLinks();
    // In the constructor PageIndex is still -1, so the step line and title are set only once a
    // page is shown.
    ApplyPageTexts();
}

void TInfoFormForm::ApplyPageTexts()
{
    if (const TPageTexts* page = PageTextsOf(PageIndex)) {
        StepLabel->setText(LoadLocalizedString(page->Step));
        setWindowTitle(LoadLocalizedString(page->Caption));
    }
}

void TInfoFormForm::ApplyLinks()
{
    SetLink(LoginLabel4, LoadLocalizedString(55040), PrivacyURL);
    SetLink(LoginLabel7, LoadLocalizedString(55041), RegistrationURL);
}

void TInfoFormForm::SetLink(QLabel* Link, const QString& Text, const QString& Address)
{
    // The address is not put into the markup: it comes from the server.
    Link->setText(QStringLiteral("<a href=\"#\">%1</a>").arg(Text.toHtmlEscaped()));
    // Only emptiness is checked here; the address itself is read again on each click.
    const bool usable = !Address.isEmpty();
    Link->setEnabled(usable);
    Link->setCursor(usable ? Qt::PointingHandCursor : Qt::ArrowCursor);
}

void TInfoFormForm::SetVisibe(bool Hardware, bool Network, bool Account, bool Language)
{
    HardwareLabel1->setVisible(Hardware);
    NetLabel1->setVisible(Network);
    for (QWidget* control : {LoginLabel1, LoginLabel4, LoginLabel6, LoginLabel7, LoginLabel8})
        control->setVisible(Account);
    LoginButton->setVisible(Account);
    LangCombo->setVisible(Language);
    LanguageLabel->setVisible(Language);
    NextButton->setVisible(Hardware || Network || Language);
    CancelButton->setVisible(true);
}

void TInfoFormForm::ShowHardwarePage()
{
    PageIndex = HardwarePage;
    ApplyPageTexts();
    SetVisibe(true, false, false, false);
}

void TInfoFormForm::ShowNetworkPage()
{
    PageIndex = NetworkPage;
    ApplyPageTexts();
    SetVisibe(false, true, false, false);
}

void TInfoFormForm::ShowAccountPage()
{
    PageIndex = AccountPage;
    ApplyPageTexts();
    SetVisibe(false, false, true, false);
    // Taken again here, as the addresses may be filled in after construction.
    ApplyLinks();
}

void TInfoFormForm::ShowLanguagePage()
{
    PageIndex = LanguagePage;
    ApplyPageTexts();
    SetVisibe(false, false, false, true);
}

void TInfoFormForm::showEvent(QShowEvent* Event)
{
    QDialog::showEvent(Event);
    // Set on each show by the program, not on a restore by the window system, so a window closed
    // other than by Next or Login reads as cancelled.
    if (!Event->spontaneous())
        Cancelled = true;
}

void TInfoFormForm::NextButtonClick()
{
    Cancelled = false;
    done(mrOk);
}

void TInfoFormForm::LoginButtonClick()
{
    Cancelled = false;
    LoginChosen = true;
    done(mrOk);
}

void TInfoFormForm::reject()
{
    CancelButtonClick();
}

void TInfoFormForm::CancelButtonClick()
{
    const TPageTexts* page = PageTextsOf(PageIndex);
    // Any answer but Yes, including closing the question, keeps the window open.
    if (page && page->CancelQuestion != 0 &&
        TKrMessageDlg(this).MessageDlg(LoadLocalizedString(page->CancelQuestion), mtConfirmation,
                                       mbYes | mbNo) != mrYes)
        return;
    done(mrCancel);
}

void TInfoFormForm::LoginLabel4Click()
{
    OpenWebPageOrShowAddress(PrivacyURL, this);
}

void TInfoFormForm::LoginLabel7Click()
{
    OpenWebPageOrShowAddress(RegistrationURL, this);
}
