#pragma once

// Style sheets of the result pages and their action bars.
namespace result_styles {

inline constexpr char kTitle[] = "QLabel{font-family: Microsoft YaHei;font-size: 24px;color: #FFFFFF;font-weight: 600;}";
inline constexpr char kText[] = "QLabel{font-family: Microsoft YaHei;font-size: 14px;color: #6C6C6C;font-weight: 600;}";
inline constexpr char kSuccess[] =
    "QLabel{font-family: Microsoft YaHei;font-size: 24px;color: #00C1CD;font-weight: 600;}";
inline constexpr char kPrimaryButton[] =
    "QPushButton{background-color:#00C1CD;border-width:0px; border-radius:4px; font-family:Microsoft YaHei; font:11px; "
    "color:#FAFAFA; font-weight:600; }QPushButton:hover{background-color:#00CDD7;}QPushButton:disabled{background-color:"
    "#213539; color:#505057;} QPushButton:pressed{ background-color:#004D52; }";
inline constexpr char kSecondaryButton[] =
    "QPushButton{background-color:#505057;border-width:0px; border-radius:4px; font-family:Microsoft YaHei; font:11px; "
    "color:#FAFAFA; font-weight:600; }QPushButton:hover{background-color:#737379;}QPushButton:disabled{background-color:"
    "#29292D; color:#505057;} QPushButton:pressed{ background-color:#202023; }";

// The width the pages are laid out in: the detector window's 410 less its margins of 24.
inline constexpr int kContentWidth = 362;

// A bar with one button, and the two-button bars (whose buttons grow with their text).
inline constexpr int kSingleButtonWidth = 240;
inline constexpr int kPairButtonMinWidth = 124;
// Room on either side of a text that is wider than the smallest button.
inline constexpr int kPairButtonTextPadding = 16;
inline constexpr int kButtonHeight = 28;

}  // namespace result_styles
