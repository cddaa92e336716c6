// The program's windows as tables, their control IDs, and the fixed texts they share.
#pragma once

#include <QIcon>

#include "ui/dialog_template.h"

// Dialogs.
constexpr int IDD_ABOUTBOX = 100;
constexpr int IDD_KELVARA_DIALOG = 102;
constexpr int IDD_CONVERT = 129;
constexpr int IDD_SELECT_FRAME = 134;

// Buttons that end a dialog.
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;

// Main window.
constexpr int IDC_START_TIME = 1000;
constexpr int IDC_END_TIME = 1001;
constexpr int IDC_BROWSE = 1002;
constexpr int IDC_SOURCE = 1003;
constexpr int IDC_GENERATE = 1004;
constexpr int IDC_WIDTH = 1007;
constexpr int IDC_HEIGHT = 1008;
constexpr int IDC_RESET = 1009;
constexpr int IDC_DURATION = 1010;
constexpr int IDC_IMAGE_SIZE = 1011;
constexpr int IDC_GRAB_FPS = 1016;
constexpr int IDC_PLAY_FPS = 1017;
constexpr int IDC_DETAIL = 1018;
constexpr int IDC_COLOR_MATCHING = 1019;
constexpr int IDC_HELP_PAGE = 1025;
constexpr int IDC_SELECT_FRAMES = 1030;
constexpr int IDC_LOOP = 1035;
constexpr int IDC_PICTURE = 1040;
constexpr int IDC_TIMELINE = 1041;
constexpr int IDC_ASPECT_LOCK = 1042;
constexpr int IDC_ESTIMATE = 1043;
constexpr int IDC_SMALLER = 1044;
constexpr int IDC_MAX_SIZE = 1045;
constexpr int IDC_SMALLER_CAPTION = 1046;
constexpr int IDC_MAX_SIZE_CAPTION = 1047;
constexpr int IDC_MAX_SIZE_UNIT = 1048;
// How the stretch plays.
constexpr int IDC_SPEED = 1050;
constexpr int IDC_SPEED_CAPTION = 1051;
constexpr int IDC_PLAY_NOTE = 1052;
constexpr int IDC_DIRECTION = 1053;
constexpr int IDC_DIRECTION_CAPTION = 1054;
// The crop, in the video's pixels.
constexpr int IDC_CROP_X = 1055;
constexpr int IDC_CROP_Y = 1056;
constexpr int IDC_CROP_WIDTH = 1057;
constexpr int IDC_CROP_HEIGHT = 1058;
constexpr int IDC_CROP_RATIO = 1059;
constexpr int IDC_CROP_RESET = 1060;
constexpr int IDC_CROP_CAPTION = 1061;
constexpr int IDC_CROP_SIZE_CAPTION = 1062;
constexpr int IDC_CROP_BY = 1063;
constexpr int IDC_CROP_RATIO_CAPTION = 1064;
// The caption.
constexpr int IDC_CAPTION = 1065;
constexpr int IDC_CAPTION_POSITION = 1066;
// The default encoding's quality, beside the colour switch.
constexpr int IDC_QUALITY = 1067;
constexpr int IDC_QUALITY_CAPTION = 1068;

// Progress window.
constexpr int IDC_PROGRESS = 1013;
constexpr int IDC_PROGRESS_STEP = 1014;
constexpr int IDC_PROGRESS_TIME = 1015;

// Frame selection window.
constexpr int IDC_FRAMES_RESET = 1025;
constexpr int IDC_PREVIEW = 1031;
constexpr int IDC_FRAME_LIST = 1032;
constexpr int IDC_REMOVE = 1033;
constexpr int IDC_FRAME_COUNT = 1034;
constexpr int IDC_PLAY = 1036;

// The About item of the main window's menu (string 101).
extern const char* const IDS_ABOUTBOX;

// The program's icon (resource 128) in every size it comes in.
QIcon ProgramIcon();

const DialogTemplate& AboutDialogTemplate();
const DialogTemplate& MainDialogTemplate();
const DialogTemplate& ConvertDialogTemplate();
const DialogTemplate& SelectFrameDialogTemplate();
