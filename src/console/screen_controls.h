#pragma once
// The controls of the screen as data: one row per control with its name, kind, caption,
// tip, place (in twips, relative to its parent) and look. The screen is built from this
// table by one loop; tests check rules over it (every control inside the window, captions
// that fit, no controls on top of each other).

#include <QString>

#include <vector>

namespace console {

enum class ControlKind {
    Label,
    CheckBox,       // a check box whose caption wraps and that reports mouse releases
    PlainCheckBox,  // an ordinary check box
    OptionButton,   // reports mouse releases, also when already selected
    DateField,
    NumberField,
    Button,
    Frame,        // a frame with a border that holds other controls
    Picture,      // a plain strip that holds other controls
    MessageArea,  // a label in a scrolling area
};

// Look and behaviour flags of a row.
enum ControlFlag : unsigned {
    kBold = 1u << 0,
    kBanner = 1u << 1,  // bold 15.75 pt
    kCentred = 1u << 2,
    kRightAligned = 1u << 3,
    kTopLeft = 1u << 4,
    kChecked = 1u << 5,  // ticked or selected at start-up
    kHidden = 1u << 6,
    kFitText = 1u << 7,    // grown to its text where the font needs it
    kReachDown = 1u << 8,  // taller, down to the next row's top, where the font needs it
};

// Colours as the original's BGR values; kNoColour leaves the style's own.
inline constexpr unsigned kNoColour = 0xFFFFFFFFu;
inline constexpr unsigned kLightOrange = 0x0080C0FF;
inline constexpr unsigned kGreen = 0x0080FF80;
inline constexpr unsigned kLightCyan = 0x00FFFFC0;
inline constexpr unsigned kCyan = 0x00FFFF00;
inline constexpr unsigned kBlue = 0x00FF0000;

struct ControlRow {
    QString name;  // the object name: the product's name, an array index after "_"
    ControlKind kind;
    QString parent;  // empty: the window
    QString caption;
    QString tip;
    int left, top, width, height;  // twips
    unsigned flags = 0;
    unsigned text = kNoColour;
    unsigned back = kNoColour;
    int tabOrder = 0;  // 1.. for the controls that take the focus, in the product's order
};

// The screen's controls, in the order they are made (later ones lie on top).
const std::vector<ControlRow>& screenControls();

// The client area: 9500 × 8000 twips.
inline constexpr int kClientWidthTwips = 9500;
inline constexpr int kClientHeightTwips = 8000;

}  // namespace console
