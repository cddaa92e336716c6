#include "ui/resources.h"

#include <QString>
#include <string>

#include "platform/version.h"

const char* const IDS_ABOUTBOX = "&About...";

using K = DialogItemKind;

QIcon ProgramIcon() {
    QIcon icon;
    for (const int side : {16, 32, 48, 64, 128, 256}) {
        icon.addFile(QStringLiteral(":/kelvara/icons/%1/kelvara.png").arg(side), QSize(side, side));
    }
    return icon;
}

const DialogTemplate& AboutDialogTemplate() {
    // The version the programs give too.
    static const std::string version = std::string("Version ") + KelvaraVersion();
    static const DialogTemplate about{"About",
                                      170,
                                      70,
                                      {
                                          {kNoId, K::Icon, "", 14, 14, 20, 20},
                                          {kNoId, K::Label, "Kelvara", 42, 14, 114, 8},
                                          {IDOK, K::DefaultPushButton, "OK", 113, 49, 50, 14},
                                          {kNoId, K::Label, version.c_str(), 41, 24, 80, 9},
                                      }};
    return about;
}

const DialogTemplate& MainDialogTemplate() {
    // In the "Speed && Quality" group the labels are 3 units narrower, the drop-down lists 7
    // units further left and 15 wider, and the quality switches 4 units further right than in
    // the first drawing: Qt's lists need that room to show "Same as above" beside their arrow.
    // The preview, its timeline, the smaller-file choices and the estimate take a column of
    // their own on the right, so the first drawing's controls keep their places. Below them
    // come rows for how the stretch plays and what is done to its pictures (speed and
    // direction, the caption, the crop), with Help and Generate GIF! at the foot. The controls
    // come in reading order (rows top to bottom, each left to right), which is the tab order.
    static const DialogTemplate main{
        "Kelvara",
        604,
        344,
        {
            {IDC_SOURCE, K::ReadOnlyEdit, "", 71, 6, 215, 15},
            {IDC_BROWSE, K::PushButton, "Browse...", 292, 6, 60, 15},
            {IDC_START_TIME, K::TimePicker, "", 79, 84, 56, 14},
            {IDC_WIDTH, K::DigitsEdit, "", 196, 83, 48, 14},
            {IDC_LOOP, K::CheckBox, "Loop GIF", 282, 87, 58, 15},
            {IDC_END_TIME, K::TimePicker, "", 79, 106, 56, 14},
            {IDC_HEIGHT, K::DigitsEdit, "", 196, 105, 48, 13},
            {IDC_RESET, K::PushButton, "Reset", 281, 107, 52, 13},
            {IDC_SELECT_FRAMES, K::CheckBox, "Allow me to select the frames to be encoded into GIF",
             31, 128, 209, 13},
            {IDC_ASPECT_LOCK, K::CheckBox, "Keep proportions", 250, 128, 96, 13},
            {IDC_GRAB_FPS, K::DropDownList, "", 151, 171, 66, 230},
            {IDC_COLOR_MATCHING, K::CheckBox, "Super High Quality Color Matching", 221, 170, 129,
             15},
            {IDC_PLAY_FPS, K::DropDownList, "", 151, 201, 66, 184},
            {IDC_DETAIL, K::CheckBox, "Image Detail High Quality", 221, 196, 129, 16},
            {IDC_QUALITY, K::DropDownList, "", 263, 212, 66, 150},
            {IDC_TIMELINE, K::Timeline, "", 362, 198, 234, 22},
            // How the stretch plays: a row of its own at the foot of "Speed && Quality".
            {IDC_SPEED, K::DecimalEdit, "", 151, 229, 66, 14},
            {IDC_DIRECTION, K::DropDownList, "", 263, 229, 66, 60},
            {IDC_SMALLER, K::DropDownList, "", 410, 224, 62, 60},
            {IDC_MAX_SIZE, K::DecimalEdit, "", 512, 224, 40, 14},
            // The caption's text and place, in a group of their own under "Speed && Quality",
            // and on the same rows the crop: its place and size in the video's pixels, its
            // proportions, and Reset.
            {IDC_CAPTION, K::TextEdit, "", 22, 268, 258, 32},
            {IDC_CAPTION_POSITION, K::DropDownList, "", 286, 268, 58, 40},
            {IDC_CROP_X, K::DigitsEdit, "", 392, 270, 34, 14},
            {IDC_CROP_Y, K::DigitsEdit, "", 430, 270, 34, 14},
            {IDC_CROP_WIDTH, K::DigitsEdit, "", 488, 270, 34, 14},
            {IDC_CROP_HEIGHT, K::DigitsEdit, "", 534, 270, 34, 14},
            {IDC_CROP_RATIO, K::DropDownList, "", 410, 290, 70, 100},
            {IDC_CROP_RESET, K::PushButton, "Reset Crop", 486, 290, 60, 14},
            {IDC_HELP_PAGE, K::PushButton, "Help", 15, 318, 59, 18},
            {IDC_GENERATE, K::PushButton, "Generate GIF!", 136, 318, 93, 18},
            {IDC_ESTIMATE, K::Label, "", 362, 246, 234, 10},
            {IDC_PICTURE, K::Picture, "", 362, 28, 234, 164},
            {IDC_SMALLER_CAPTION, K::Label, "Smaller file:", 362, 226, 46, 10},
            {IDC_MAX_SIZE_CAPTION, K::Label, "At most", 480, 226, 30, 10},
            {IDC_MAX_SIZE_UNIT, K::Label, "MB", 556, 226, 16, 10},
            {IDC_SPEED_CAPTION, K::Label, "Speed (0.25 to 4 times):", 26, 231, 122, 11},
            {IDC_PLAY_NOTE, K::Label, "", 362, 257, 234, 10},
            {IDC_DIRECTION_CAPTION, K::Label, "Direction:", 221, 231, 40, 11},
            {IDC_CROP_CAPTION, K::Label, "Crop at", 362, 272, 28, 10},
            {IDC_CROP_SIZE_CAPTION, K::Label, "size", 468, 272, 18, 10},
            {IDC_CROP_BY, K::Label, "x", 525, 272, 7, 10},
            {IDC_CROP_RATIO_CAPTION, K::Label, "Proportions:", 362, 292, 46, 10},
            {kNoId, K::GroupBox, "Caption", 12, 254, 341, 56},
            {IDC_QUALITY_CAPTION, K::Label, "Quality:", 221, 214, 36, 10},
            {kNoId, K::Label, "Start Time:", 30, 87, 42, 13},
            {kNoId, K::Label, "End Time:", 30, 108, 39, 12},
            {kNoId, K::Label, "Source Video:", 13, 9, 54, 13},
            {kNoId, K::GroupBox, "Source Video Info", 12, 28, 340, 35},
            {IDC_DURATION, K::Label, "Duration: 00:00:00", 32, 45, 78, 9},
            {IDC_IMAGE_SIZE, K::Label, "Image Size: 0x0", 158, 44, 114, 11},
            {kNoId, K::GroupBox, "Output Duration && Image Size", 12, 68, 340, 80},
            {kNoId, K::Label, "Width:", 157, 86, 27, 12},
            {kNoId, K::Label, "Height:", 157, 106, 31, 12},
            {kNoId, K::GroupBox, "Speed && Quality", 12, 150, 341, 99},
            {kNoId, K::Label, "Grab Frames per Second from Video:", 26, 171, 122, 11},
            {kNoId, K::Label, "Play Frames per Second in GIF:", 27, 201, 121, 11},
        }};
    return main;
}

const DialogTemplate& ConvertDialogTemplate() {
    static const DialogTemplate convert{
        "Converting",
        242,
        72,
        {
            {IDC_PROGRESS_STEP, K::Label, "Extracting frame 37 of 100", 15, 7, 212, 10},
            {IDC_PROGRESS, K::ProgressBar, "", 15, 19, 212, 9},
            {IDC_PROGRESS_TIME, K::Label, "0:12 elapsed, about 0:30 left", 15, 31, 212, 10},
            {IDCANCEL, K::PushButton, "Cancel", 81, 48, 70, 16},
        }};
    return convert;
}

const DialogTemplate& SelectFrameDialogTemplate() {
    static const DialogTemplate select{
        "Select Frames",
        332,
        167,
        {
            {kNoId, K::Label, "Select the frames to be encoded into the GIF file", 8, 5, 217, 11},
            {kNoId, K::Label, "Frame preview", 10, 20, 64, 11},
            {IDC_PREVIEW, K::JpegPreview, "", 10, 37, 162, 122},
            {IDC_FRAME_COUNT, K::Label, "Frame list (92 remained / 100 total)", 183, 20, 144, 10},
            {IDC_FRAME_LIST, K::ListBox, "", 181, 37, 87, 123},
            {IDC_REMOVE, K::PushButton, "Remove", 276, 38, 51, 14},
            {IDC_FRAMES_RESET, K::PushButton, "Reset", 276, 57, 51, 15},
            {IDC_PLAY, K::PushButton, "&Play", 276, 77, 51, 14},
            {IDOK, K::DefaultPushButton, "OK", 275, 127, 50, 14},
            {IDCANCEL, K::PushButton, "Skip", 275, 147, 50, 14},
        }};
    return select;
}
