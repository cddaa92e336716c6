// How the frame preview places a picture: scaled to fill the control's width or height with
// its proportions kept (small pictures are enlarged too), and centred.
#pragma once

struct PreviewSize {
    int width = 0;
    int height = 0;
};

// t = cw * H / W; if t <= ch the picture fills the width (cw x t), otherwise the height
// ((ch * W / H) x ch). Unsigned arithmetic with truncating division; a tie fills the width.
// The picture's width and height are at least 1.
PreviewSize FitPicture(int controlWidth, int controlHeight, int pictureWidth, int pictureHeight);

// Where a drawn length starts so that it is centred in `available`: (available - drawn) / 2,
// truncated toward zero, so an odd leftover puts the picture half a pixel towards the start.
int CentreOffset(int available, int drawn);
