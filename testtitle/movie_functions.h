#pragma once

#include "guest/context.h"

namespace lifted {

// Translations of the movie range (ee/movie.S).
void MvDemo(Context& c);
void MvStrCallback(Context& c);
void MvSceMpegInit(Context& c);
void MvSceMpegCreate(Context& c);
void MvSceMpegDelete(Context& c);
void MvSceMpegAddStrCallback(Context& c);
void MvSceMpegDemuxPss(Context& c);
void MvSceMpegGetPicture(Context& c);
void MvSceMpegIsEnd(Context& c);

}  // namespace lifted
