// The test title's translated-function table: one entry per guest function of SLUS_297.61, sorted
// by guest address with no duplicates. Sizes are those of the symbols in the boot executable
// (tests compare them with its symbol list). Each helper range keeps its own block, in order.

#include <iterator>

#include "guest/function_table.h"
#include "testtitle/arith_functions.h"
#include "testtitle/dma_functions.h"
#include "testtitle/effect_functions.h"
#include "testtitle/frame_functions.h"
#include "testtitle/game_functions.h"
#include "testtitle/game_hud_functions.h"
#include "testtitle/game_menu_functions.h"
#include "testtitle/game_mission_functions.h"
#include "testtitle/game_screen_functions.h"
#include "testtitle/game_widescreen_functions.h"
#include "testtitle/gs_functions.h"
#include "testtitle/guestcore_functions.h"
#include "testtitle/hold_function.h"
#include "testtitle/ipu_functions.h"
#include "testtitle/kernel_functions.h"
#include "testtitle/movie_functions.h"
#include "testtitle/services_functions.h"
#include "testtitle/sif_functions.h"
#include "testtitle/sound_functions.h"
#include "testtitle/start_functions.h"

namespace lifted {

// Links guest code addresses to the C++ functions that stand for them, so that a guest address can
// be turned into a host function pointer. A row gives the guest address, a second number that is 0
// in this whole table, the function, the symbol name and the size in bytes. Rows stay in ascending
// address order, and a range can hold game functions that fall in its gaps. A new row therefore
// goes where its address belongs, even when that splits a subsystem's block: GmGsSetupEntry at
// 0x001102F8 is 8 bytes long and ends exactly where KnWorker starts at 0x00110300.
const ps2host::FunctionEntry kFunctionTable[] = {
    // 0x00100000-0x0010FFFF: guest execution core
    {0x00100000, 0, &GcMain, "GcMain", 0x54},
    {0x00100080, 0, &GcCallTwice, "GcCallTwice", 0x24},
    {0x001000C0, 0, &GcIncrement, "GcIncrement", 0x08},
    {0x00100100, 0, &GcTailCaller, "GcTailCaller", 0x08},
    {0x00100140, 0, &GcDouble, "GcDouble", 0x08},
    {0x00100180, 0, &GcSwitch, "GcSwitch", 0x30},
    {0x001001C0, 0, &GcCallMissing, "GcCallMissing", 0x1C},
    {0x00100200, 0, &GcCopySelf, "GcCopySelf", 0x50},
    {0x00100280, 0, &GcOverridden, "GcOverridden", 0x08},
    {0x001002C0, 0, &GcCallOverridden, "GcCallOverridden", 0x1C},
    {0x00100300, 0, &GcCountDown, "GcCountDown", 0x14},
    {0x00100340, 0, &GcDivide, "GcDivide", 0x1C},
    {0x00100380, 0, &GcLoadWord, "GcLoadWord", 0x08},
    {0x001003C0, 0, &GcStoreWord, "GcStoreWord", 0x08},
    {0x00100400, 0, &sceGsSyncPath, "sceGsSyncPath", 0x08},
    // 0x00101800-0x0010FFFF: the game's core code, at its own addresses
    {0x00101800, 0, &GmMain, "GmMain", 0xB0},
    {0x00101900, 0, &GmScene, "GmScene", 0x28},
    {0x00101980, 0, &GmBlank, "GmBlank", 0x2C},
    {0x00101A00, 0, &GmGsSetup, "GmGsSetup", 0x14},
    {0x00101A40, 0, &GmCheck, "GmCheck", 0xA4},
    {0x00101C00, 0, &GmReadPad, "GmReadPad", 0x44},
    {0x00101C80, 0, &GmFreePlaySetup, "GmFreePlaySetup", 0x9C},
    {0x00101D80, 0, &GmPlayerSetup, "GmPlayerSetup", 0x50},
    {0x00101F10, 0, &GmPadEdge, "GmPadEdge", 0x18},
    {0x00102AC8, 0, &GmMapOverlay, "GmMapOverlay", 0x60},
    {0x001030A0, 0, &GmPauseMenu, "GmPauseMenu", 0x60},
    {0x001036E0, 0, &GmPauseDraw, "GmPauseDraw", 0x0C},
    {0x00106B40, 0, &GmTitleMenu, "GmTitleMenu", 0x0C},
    {0x00107410, 0, &GmTitleScreen, "GmTitleScreen", 0x28},
    {0x00108400, 0, &GmMissionLoop, "GmMissionLoop", 0x7DC},
    {0x00108C88, 0, &GmStartCheck, "GmStartCheck", 0x7C},
    {0x0010A8B8, 0, &GmFrameBoundary, "GmFrameBoundary", 0x08},
    {0x0010A980, 0, &GmHudKick, "GmHudKick", 0x48},
    {0x0010E1B0, 0, &GmTerrainKick, "GmTerrainKick", 0x18},
    // 0x00110000-0x0011FFFF: EE kernel
    {0x00110000, 0, &KnLog, "KnLog", 0x20},
    {0x00110040, 0, &KnSpawn, "KnSpawn", 0x44},
    {0x00110100, 0, &KnMain, "KnMain", 0x1C},
    {0x001102F8, 0, &GmGsSetupEntry, "GmGsSetupEntry", 0x08},  // the game's, in the kernel's gap
    {0x00110300, 0, &KnWorker, "KnWorker", 0x08},
    {0x00110340, 0, &KnSleeper, "KnSleeper", 0x2C},
    {0x00110380, 0, &KnAlarmHandler, "KnAlarmHandler", 0x2C},
    {0x001103C0, 0, &KnTimerHandler, "KnTimerHandler", 0x38},
    {0x00110440, 0, &KnTrapMain, "KnTrapMain", 0x2C},
    {0x001104C0, 0, &KnTrapper, "KnTrapper", 0x0C},
    {0x00110500, 0, &KnDormantMain, "KnDormantMain", 0x1C},
    {0x00110540, 0, &KnIdleMain, "KnIdleMain", 0x28},
    {0x00110580, 0, &KnSpinMain, "KnSpinMain", 0x08},
    {0x00110600, 0, &KnDemo, "KnDemo", 0x180},
    {0x001144A0, 0, &GmHudSheet, "GmHudSheet", 0x6C},  // the game's HUD, in the kernel's tail
    {0x001146D8, 0, &GmHudSheetClamp, "GmHudSheetClamp", 0x48},
    {0x00115078, 0, &GmHud, "GmHud", 0x30},
    {0x00115250, 0, &GmVsHud, "GmVsHud", 0x2C},
    {0x00115CA8, 0, &GmHudRadar, "GmHudRadar", 0x0C},
    {0x001160E0, 0, &GmHudAp, "GmHudAp", 0x0C},
    {0x00116908, 0, &GmHudEnergy, "GmHudEnergy", 0x0C},
    {0x00116E30, 0, &GmHudWeapon, "GmHudWeapon", 0x0C},
    {0x00117D80, 0, &GmHudTimer, "GmHudTimer", 0x0C},
    {0x00118050, 0, &GmHudHeat, "GmHudHeat", 0x0C},
    {0x00118800, 0, &GmHudPacket, "GmHudPacket", 0x30},
    {0x00118900, 0, &GmHudDraw, "GmHudDraw", 0x64},
    {0x0011F8E8, 0, &GmVsRadar, "GmVsRadar", 0x0C},
    {0x0011FA50, 0, &GmVsAp, "GmVsAp", 0x0C},
    // 0x00120000-0x0012FFFF: arithmetic routines
    {0x00120000, 0, &ArFpuDemo, "ArFpuDemo", 0x24},
    {0x00120080, 0, &ArPackedBytes, "ArPackedBytes", 0x0C},
    {0x00120100, 0, &ArVu0Demo, "ArVu0Demo", 0x58},
    {0x00120180, 0, &ArVu0Kernel, "ArVu0Kernel", 0x9C},
    {0x00123CC8, 0, &GmReticlePivot, "GmReticlePivot", 0x3C},
    {0x0012B5D0, 0, &GmObjectList, "GmObjectList", 0x18},  // the game's, in the arithmetic tail
    {0x0012B600, 0, &GmRender, "GmRender", 0x3C},
    {0x0012CA78, 0, &GmTerrainBuild, "GmTerrainBuild", 0x18},
    // 0x00130000-0x0013FFFF: host start-up
    {0x00130000, 0, &TitleStart, "_start", 0x38},
    {0x00130040, 0, &StExitFive, "StExitFive", 0x14},
    {0x00130080, 0, &StTrap, "StTrap", 0x0C},
    {0x001300C0, 0, &StSpin, "StSpin", 0x08},
    {0x00130100, 0, &StFault, "StFault", 0x10},
    {0x00130140, 0, &StWaitBlanks, "StWaitBlanks", 0xB4},
    {0x00130200, 0, &StBlankHandler, "StBlankHandler", 0x14},
    {0x00130240, 0, &StFrames, "StFrames", 0x18},
    {0x00130280, 0, &StCheckLog, "StCheckLog", 0x48},
    {0x00130300, 0, &StCheckLogs, "StCheckLogs", 0x54},
    {0x00130380, 0, &StRunAll, "StRunAll", 0x1B8},
    {0x00130680, 0, &StHold, "StHold", 0xB0},
    {0x00138AB8, 0, &GmPadInput, "GmPadInput", 0xA4},  // the game's, in the start-up range's gap
    {0x0013E9D0, 0, &GmCamera, "GmCamera", 0x10},
    // 0x00140000-0x0014FFFF: IOP and SIF
    {0x00140000, 0, &SfLog, "SfLog", 0x20},
    {0x00140040, 0, &SfTransact, "SfTransact", 0x44},
    {0x001400C0, 0, &SfSifHandler, "SfSifHandler", 0x74},
    {0x00140140, 0, &SfHeader, "SfHeader", 0x14},
    {0x00140180, 0, &SfDescriptor, "SfDescriptor", 0x14},
    {0x00140200, 0, &SfMain, "SfMain", 0x1C},
    {0x00140400, 0, &SfDemo, "SfDemo", 0x1F0},
    // 0x00158000-0x0015FFFF: DMA
    {0x00158000, 0, &DmDemo, "DmDemo", 0x230},
    {0x00158300, 0, &DmHandler, "DmHandler", 0x18},
    {0x00159080, 0, &GmTargetReticles, "GmTargetReticles", 0x2C},  // the game's, in DMA's tail
    {0x00159400, 0, &GmScreenSprite, "GmScreenSprite", 0x64},
    {0x00159800, 0, &GmScreens, "GmScreens", 0x78},
    {0x00159C30, 0, &GmReticleSprites, "GmReticleSprites", 0x0C},
    {0x0015C000, 0, &IpDemo, "IpDemo", 0x1F8},
    {0x0015C280, 0, &IpChecksum, "IpChecksum", 0x28},
    {0x0015C2C0, 0, &IpWaitEnds, "IpWaitEnds", 0x30},
    {0x0015C300, 0, &IpFromHandler, "IpFromHandler", 0x18},
    {0x0015C340, 0, &IpToHandler, "IpToHandler", 0x18},
    // 0x00160000-0x00167FFF: GS
    {0x00160000, 0, &GsDemo, "GsDemo", 0x178},
    {0x00160200, 0, &GsCopy, "GsCopy", 0x20},
    {0x00160240, 0, &GsFill, "GsFill", 0x24},
    {0x00160280, 0, &GsReadBack, "GsReadBack", 0xF4},
    {0x00160380, 0, &GsReadCompare, "GsReadCompare", 0x98},
    // 0x00168000-0x0016FFFF: PC effects
    {0x00168000, 0, &FxDemo, "FxDemo", 0x48},
    // 0x00170000-0x00177FFF: IOP services
    {0x00170000, 0, &SvLog, "SvLog", 0x20},
    {0x00170040, 0, &SvStep, "SvStep", 0x18C},
    {0x00170200, 0, &SvLoadModule, "SvLoadModule", 0xD8},
    {0x00170300, 0, &SvDemo, "SvDemo", 0x9C},
    // 0x00178000-0x0017FFFF: sound driver
    {0x00178000, 0, &SoLog, "SoLog", 0x24},
    {0x00178040, 0, &SoCall, "SoCall", 0x144},
    {0x00178200, 0, &SoStage, "SoStage", 0x30},
    {0x00178240, 0, &SoStatus, "SoStatus", 0x50},
    {0x001782C0, 0, &SoNote, "SoNote", 0x60},
    {0x00178400, 0, &SoDemo, "SoDemo", 0x238},
    // The game's pieces between the ranges' buffers, at their own addresses
    {0x00196F38, 0, &GmSoundTick, "GmSoundTick", 0x18},
    {0x00197748, 0, &GmBgmPoll, "GmBgmPoll", 0x18},
    {0x001978D0, 0, &GmMusicStop, "GmMusicStop", 0x18},
    {0x00197EF8, 0, &GmCutsceneSfx, "GmCutsceneSfx", 0x18},
    {0x00198708, 0, &GmSkipScene, "GmSkipScene", 0x18},
    {0x00198D80, 0, &GmDialogueFrame, "GmDialogueFrame", 0x34},
    {0x00199098, 0, &GmDialogueText, "GmDialogueText", 0x34},
    {0x00199780, 0, &GmMessages, "GmMessages", 0x18},
    {0x00199AA8, 0, &GmSkipDialogue, "GmSkipDialogue", 0x18},
    {0x00199AF8, 0, &GmDialogueBox, "GmDialogueBox", 0x18},
    {0x0019EDE0, 0, &GmSplash, "GmSplash", 0x0C},
    {0x001A8400, 0, &GmStep, "GmStep", 0x124},
    {0x001A8600, 0, &GmPlaceAll, "GmPlaceAll", 0xB4},
    {0x001A8700, 0, &GmPutCamera, "GmPutCamera", 0x4C},
    {0x001A8800, 0, &GmPassCheck, "GmPassCheck", 0x50},
    {0x001A8A00, 0, &GmMissionStart, "GmMissionStart", 0x54},
    {0x001AB248, 0, &GmMusicFade, "GmMusicFade", 0x2C},
    {0x001AB6E0, 0, &GmCutsceneFov, "GmCutsceneFov", 0x20},
    {0x001AB800, 0, &GmDrawPlayer, "GmDrawPlayer", 0xE8},
    {0x001B3D90, 0, &GmMenuProjection, "GmMenuProjection", 0x1C},
    {0x001B57D0, 0, &GmMenuThreeSlice, "GmMenuThreeSlice", 0x08},
    {0x001B6580, 0, &GmMenuBordered, "GmMenuBordered", 0x08},
    {0x001B6ED8, 0, &GmMenuAlt, "GmMenuAlt", 0x08},
    {0x001DFCB0, 0, &GmGarageModel, "GmGarageModel", 0x14},
    {0x001DFCD0, 0, &GmDrawScene, "GmDrawScene", 0x130},
    {0x001DFE00, 0, &GmSceneEdge, "GmSceneEdge", 0x1C},
    {0x001EC3A0, 0, &GmMenuFrame, "GmMenuFrame", 0xE0},
    {0x001EC500, 0, &GmMenuPut, "GmMenuPut", 0x68},
    {0x001EC600, 0, &GmMenuWindowDraw, "GmMenuWindowDraw", 0xAC},
    {0x001EC700, 0, &GmMenuChainAdd, "GmMenuChainAdd", 0xA0},
    {0x001FEAE0, 0, &GmMenuBackdrop, "GmMenuBackdrop", 0x14},
    {0x001FECA0, 0, &GmMenuVignette, "GmMenuVignette", 0x14},
    // 0x00200000-0x0028FFFF: the game's high code, at its own addresses
    {0x00216900, 0, &GmGarageScene, "GmGarageScene", 0xE4},
    {0x00232440, 0, &GmMenuScissor, "GmMenuScissor", 0x1C},
    {0x00232688, 0, &GmMenuKick, "GmMenuKick", 0x58},
    {0x00232B90, 0, &GmHeaderText, "GmHeaderText", 0x38},
    {0x002425B0, 0, &GmSubmenuProjection, "GmSubmenuProjection", 0x4C},
    {0x00242ED8, 0, &GmSubmenuSubmit, "GmSubmenuSubmit", 0x14},
    {0x00248778, 0, &GmSubmenuKick, "GmSubmenuKick", 0x38},
    {0x00269500, 0, &GmMovie, "GmMovie", 0x48},
    {0x0026B320, 0, &GmMovieFields, "GmMovieFields", 0x20},
    {0x0026B400, 0, &GmMovieFrame, "GmMovieFrame", 0x5C},
    {0x00277438, 0, &GmPadPoll, "GmPadPoll", 0x18},
    {0x00281BA0, 0, &GmBlankWait, "GmBlankWait", 0x18},
    {0x0028AD48, 0, &GmProjection, "GmProjection", 0x1C},
    // 0x01000000-0x0100FFFF: movies (a loaded segment of its own)
    {0x01000000, 0, &MvDemo, "MvDemo", 0x13C},
    {0x01000200, 0, &MvStrCallback, "MvStrCallback", 0x4C},
    {0x01000280, 0, &MvSceMpegInit, "sceMpegInit", 0x08},
    {0x010002C0, 0, &MvSceMpegCreate, "sceMpegCreate", 0x1C},
    {0x01000300, 0, &MvSceMpegDelete, "sceMpegDelete", 0x08},
    {0x01000340, 0, &MvSceMpegAddStrCallback, "sceMpegAddStrCallback", 0x10},
    {0x010003C0, 0, &MvSceMpegGetPicture, "sceMpegGetPicture", 0x08},
    {0x01000400, 0, &MvSceMpegIsEnd, "sceMpegIsEnd", 0x08},
    {0x01000440, 0, &MvSceMpegDemuxPss, "sceMpegDemuxPss", 0xF8},
    // 0x01040000-0x0104FFFF: the frame loop (a loaded segment of its own)
    {0x01040000, 0, &FlDemo, "FlDemo", 0x420},
    {0x01040600, 0, &FlPadOpen, "FlPadOpen", 0xE4},
    {0x01040700, 0, &FlCopy, "FlCopy", 0x20},
    {0x01040740, 0, &FlStart, "FlStart", 0x2C},
    {0x01040780, 0, &FlChain, "FlChain", 0x10},
};

// Counts rows, not bytes, and is worked out by the compiler from the array itself, so adding or
// removing a row needs no change here. It has to stay below the array in this file, because
// std::size needs the complete array type with its bound. A const at namespace scope has internal
// linkage by default, so use of the table or this count from another source file rests on an
// earlier extern declaration.
const uint64_t kFunctionTableCount = std::size(kFunctionTable);

}  // namespace lifted
