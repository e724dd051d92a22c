// The main window's template and the dialog-unit arithmetic that places its controls.
#include "app/DlgTemplate.h"

#include <QFontInfo>
#include <QFontMetrics>
#include <QStringList>

#include "app/Resource.h"

namespace {

// Holds the main window's layout as constant data and turns its dialog units into pixels. The
// rectangles are x, y, width and height in units whose pixel size depends on the font: DialogFont
// builds the font a template names, CDialogUnits measures it once, and the Map overloads scale by
// the result. A CDialogUnits is therefore valid only for the font it was built from.
constexpr CDlgItemTemplate kMainItems[] = {
    {IDC_LABEL_SETTINGS, CItemKind::Static, "设置:", {6, 5, 24, 15}, styleStaticEdge},
    {IDC_LABEL_PORT, CItemKind::Static, "端口:", {7, 24, 23, 14}, styleStaticEdge},
    {IDC_SETTINGS, CItemKind::Edit, "", {32, 6, 92, 14}, styleTabStop | styleStaticEdge},
    {IDC_PORT, CItemKind::Edit, "", {32, 24, 17, 13}, styleTabStop | styleBorder},
    {IDC_HEX, CItemKind::CheckBox, "HEX", {63, 24, 30, 14}, styleTabStop},
    {IDC_RECEIVE,
     CItemKind::MultiLineEdit,
     "",
     {5, 42, 119, 51},
     styleTabStop | styleVScroll | styleClientEdge},
    {IDC_OPEN, CItemKind::PushButton, "打开", {130, 5, 39, 22}, styleTabStop | styleClientEdge},
    {IDC_SEND, CItemKind::PushButton, "发送", {130, 29, 39, 22}, styleTabStop | styleClientEdge},
    {IDC_SAVE, CItemKind::PushButton, "保存", {130, 72, 39, 22}, styleTabStop | styleClientEdge},
    {IDC_COMM, CItemKind::SerialControl, "", {98, 19, 25, 25}, styleTabStop},
    {IDC_WIDTH, CItemKind::Edit, "", {130, 54, 18, 14}, styleTabStop | styleBorder},
    {IDC_HEIGHT, CItemKind::Edit, "", {150, 54, 18, 14}, styleTabStop | styleBorder},
};

constexpr CDlgTemplate kMainTemplate = {IDD_MAIN, "Pixlane", {176, 100}, "宋体", 9, kMainItems};

}  // namespace

const CDlgTemplate& MainDialogTemplate() {
    return kMainTemplate;
}

QFont DialogFont(const CDlgTemplate& tmpl) {
    QFont font;
    font.setFamilies({QString::fromUtf8(tmpl.pszFontFace), QStringLiteral("SimSun"),
                      QStringLiteral("NSimSun"), QStringLiteral("WenQuanYi Zen Hei"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC")});
    // A size in points lets the pixel size, and with it the mapped layout, follow the screen's
    // resolution.
    font.setPointSize(tmpl.nFontPoints);
    return font;
}

CDialogUnits::CDialogUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int nLettersWidth = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Dividing by 26 gives twice the average width, and adding 1 before halving rounds it: a total
    // of 400 gives 15, then 16 / 2 = 8, where the true average is about 7.7.
    m_nBaseX = (nLettersWidth / 26 + 1) / 2;  // rounded average of the 52 letters
    m_nBaseY = metrics.height();
}

namespace {

// n * nNumerator / nDenominator, rounded to the nearest pixel.
int MulDiv(int n, int nNumerator, int nDenominator) {
    // Doubling both parts adds half a denominator without a fraction: 5 * 7 / 4 is 8.75, computed
    // as (70 + 4) / 8 = 9. The rounding is meant for values of n from zero up, as integer division
    // cuts toward zero.
    return (n * nNumerator * 2 + nDenominator) / (nDenominator * 2);
}

}  // namespace

// Each edge is mapped on its own, so two controls of one size may differ by a pixel.
QRect CDialogUnits::Map(const QRect& rcUnits) const {
    const int nLeft = MulDiv(rcUnits.left(), m_nBaseX, 4);
    const int nTop = MulDiv(rcUnits.top(), m_nBaseY, 8);
    // left() + width() is the edge just past the rectangle; QRect::right() would be one less. With
    // a vertical base of 15, the 22-unit button at top 5 runs from 9 to 51, 42 pixels, while the
    // one at top 72 runs from 135 to 176, 41 pixels.
    const int nRight = MulDiv(rcUnits.left() + rcUnits.width(), m_nBaseX, 4);
    const int nBottom = MulDiv(rcUnits.top() + rcUnits.height(), m_nBaseY, 8);
    return QRect(nLeft, nTop, nRight - nLeft, nBottom - nTop);
}

QSize CDialogUnits::Map(const QSize& sizeUnits) const {
    // A size has no position, so it is scaled as if it began at 0: with bases 7 and 15, 176 x 100
    // units become 308 x 188 pixels.
    return QSize(MulDiv(sizeUnits.width(), m_nBaseX, 4), MulDiv(sizeUnits.height(), m_nBaseY, 8));
}
