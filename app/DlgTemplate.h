// The main window's template: controls, texts and positions in dialog units.
#pragma once

#include <QFont>
#include <QRect>
#include <span>

enum class CItemKind { Static, Edit, MultiLineEdit, CheckBox, PushButton, SerialControl };

enum CItemStyle : unsigned {
    styleNone = 0,
    styleStaticEdge = 1u << 0,  // thin sunken frame
    styleClientEdge = 1u << 1,  // deeper sunken frame
    styleBorder = 1u << 2,
    styleTabStop = 1u << 3,
    styleVScroll = 1u << 4,
};

struct CDlgItemTemplate {
    int nID;
    CItemKind kind;
    const char* pszText;  // UTF-8
    QRect rcUnits;        // dialog units
    unsigned nStyle;
};

struct CDlgTemplate {
    int nID;
    const char* pszCaption;
    QSize sizeUnits;
    const char* pszFontFace;
    int nFontPoints;
    std::span<const CDlgItemTemplate> items;  // in tab order
};

const CDlgTemplate& MainDialogTemplate();

// The template's font, falling back to an installed CJK font when the face is missing.
QFont DialogFont(const CDlgTemplate& tmpl);

// Dialog units to pixels, derived from a font as the classic dialog manager does: a
// horizontal unit is a quarter of the average Latin letter width, a vertical unit an eighth
// of the font height.
class CDialogUnits {
public:
    explicit CDialogUnits(const QFont& font);
    int BaseX() const { return m_nBaseX; }
    int BaseY() const { return m_nBaseY; }
    QRect Map(const QRect& rcUnits) const;
    QSize Map(const QSize& sizeUnits) const;

private:
    int m_nBaseX;
    int m_nBaseY;
};
