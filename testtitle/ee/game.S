# Game range: stand-ins of the game's own routines at the game's own addresses, so that the game
# layer's overrides meet their functions and call sites where the game has them. GmMain, run by
# StRunAll after its other ranges, sets gp, opens pad port 0 through padman, plays two scenes and
# checks what they left: the mission loop (0x108400), which sets up free play and the mission and
# whose passes read the pad, run the per-port input function (0x138AB8, port 0 from 0x108738,
# port 1 from 0x1089D4) and the Start check (0x108C88, from 0x108834: Start opens the pause menu
# 0x1030A0, Select the map 0x102AC8, each running its own frames until Circle), then call the
# frame boundary (0x10A8B8, from 0x108450), the GS setup entry (0x1102F8, from 0x108478) and the
# game's other routines from their call sites (ee/game_mission.S holds most of them and the
# mission's simulation, whose cutscene logs scene 7 when it ends); then the movie routine
# (0x269500), which sets the field words of its record and has them sent by the game's field
# routine (0x26B320, called from 0x26B448); then a frame of the garage menu (0x1EC3A0) and the
# garage scene. It answers 0, or 0x40000 when something differs; the
# checks hold with the game layer's overrides and without them.
#
# Data at 0x002A0000: +0x000 the pad area (two halves of 0x80, the newer one has the larger word
# at +0x58), +0x100 the scene log (count, then {scene, first blank} per scene), +0x180 blanks
# passed, +0x184 GS setups, +0x188 the last buttons read (a clear bit is held), +0x18C the frame
# word of the half read, +0x190 the two field words the field routine sent, +0x1A0 padman's
# answer, +0x1A4 and +0x1A8 the SIF and services logs' lengths before the open, +0x1B0 the frames
# the menus ran, +0x1B8 the word the last Start check saw, +0x1BC set after a menu until Start,
# Select and Circle are up, +0x1C0 and +0x1C4 the two pad words whose addresses the Start check
# gets (the pass's buttons, those newly pressed). The movie's record is at 0x00360000.
#
# The game's own data: camera mode at 0x2B6080 (0 follows the player), the camera's word at
# 0x2B6088, its position and pivot at 0x2B6090 and 0x2B60B0; controls blocked at 0x2B68EC, fade
# mode at 0x2B68ED, link mode at 0x2B6902; the players' records (0x38E0 bytes) at 0x2BB8F0 and
# 0x2BF1D0: status +0x04, steps +0x10, shots +0x14, weapon +0x18, the last word +0x1C, camera
# updates +0x20, pitch +0x30, yaw +0x64, the 14 action words +0x730; the pitch limits at
# 0x4299D8. Scenes: 1 and 2 the mission and the movie, 3 and 4 pause open and closed, 5 and 6 the
# map's, 7 the end of the mission's cutscene.

#include "title.inc"
#include "game_mission.inc"
#include "game_screen.inc"

        .set    CORE, 0x00101800
        .set    HIGH, 0x00200000
        .set    G, 0x002A0000
        .set    MISSION_PASSES, 4000
        .set    STEPS, 420
        .set    MOVIE_FRAMES, 2
        .set    MENU_FRAMES_MOST, 600
        .set    P0, 0x002BB8F0
        .set    P1, 0x002BF1D0

        CODE_SECTION game.core

FUNCTION GmMain, 0x000
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        sd      $gp, 8($sp)
        lui     $gp, 0x002B
        lui     $t0, 0x002A
        sw      $zero, 0x100($t0)
        sw      $zero, 0x180($t0)
        sw      $zero, 0x184($t0)
        # Pad port 0, slot 0, through the IOP services' step; the reply's first word to +0x1A0.
        # The step's packets go to the SIF and services logs too: their lengths are put back.
        lui     $t1, 0x001C
        lw      $t2, 0($t1)
        sw      $t2, 0x1A4($t0)
        lui     $t1, 0x001F
        lw      $t2, 0($t1)
        sw      $t2, 0x1A8($t0)
        lui     $a0, %hi(GmPadStep)
        jal     SvStep
        addiu   $a0, $a0, %lo(GmPadStep)
        lui     $t0, 0x002A
        lw      $t1, 0x1A4($t0)
        lui     $t2, 0x001C
        sw      $t1, 0($t2)
        lw      $t1, 0x1A8($t0)
        lui     $t2, 0x001F
        sw      $t1, 0($t2)
        jal     GmScene
        li      $a0, 1
        jal     GmMissionLoop
        li      $a0, MISSION_PASSES
        jal     GmScene
        li      $a0, 2
        jal     GmMovie
        lui     $a0, 0x0036
        jal     GmMenuFrame
        nop
        jal     GmGarageScene
        nop
        jal     GmScreens
        nop
        jal     GmCheck
        nop
        ld      $gp, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmMain

# Appends scene a0 and the blanks passed so far to the scene log.
FUNCTION GmScene, 0x100
        lui     $t0, 0x002A
        lw      $t1, 0x100($t0)
        sll     $t2, $t1, 3
        addu    $t2, $t2, $t0
        sw      $a0, 0x104($t2)
        lw      $t3, 0x180($t0)
        sw      $t3, 0x108($t2)
        addiu   $t1, $t1, 1
        jr      $ra
        sw      $t1, 0x100($t0)
END GmScene

# One vertical blank, counted.
FUNCTION GmBlank, 0x180
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        jal     StWaitBlanks
        li      $a0, 1
        lui     $t0, 0x002A
        lw      $t1, 0x180($t0)
        addiu   $t1, $t1, 1
        sw      $t1, 0x180($t0)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmBlank

# What the GS setup entry jumps to: counts the setups.
FUNCTION GmGsSetup, 0x200
        lui     $t0, 0x002A
        lw      $t1, 0x184($t0)
        addiu   $t1, $t1, 1
        jr      $ra
        sw      $t1, 0x184($t0)
END GmGsSetup

# v0 = 0 when the words of GmExpected hold, the pad was refreshed if padman opened it (a link
# that answers zeros has no pad), and the field words sent are
# the record's, in the game's form or with both fields from the same lines; else 0x40000.
FUNCTION GmCheck, 0x240
        lui     $t0, 0x002A             # a menu's frames and scenes are in the log too: then
        lw      $t1, 0x1B0($t0)         # only the mission's words are checked
        lui     $t0, %hi(GmExpected)
        beq     $t1, $zero, 1f
        addiu   $t0, $t0, %lo(GmExpected)
        addiu   $t0, $t0, GmExpectedMission - GmExpected
1:      lw      $t1, 0($t0)
        beq     $t1, $zero, 2f
        lw      $t2, 4($t0)
        lw      $t3, 0($t1)
        bne     $t2, $t3, 3f
        addiu   $t0, $t0, 8
        b       1b
        nop
2:      lui     $t0, 0x002A
        lw      $t1, 0x1A0($t0)         # padman's answer: a pad that opened was refreshed
        beq     $t1, $zero, 4f
        lw      $t1, 0x18C($t0)
        beq     $t1, $zero, 3f
        nop
4:      lui     $t1, 0x0038
        lw      $t2, -0x5B60($t1)       # the record's words at 0x0037A4A0 and 0x0037A4C0
        lw      $t3, -0x5B40($t1)
        lw      $t4, 0x190($t0)
        bne     $t2, $t4, 3f
        lw      $t5, 0x194($t0)
        bne     $t3, $t5, 3f
        lui     $t6, 0x0010             # the first word with or without bit 20
        or      $t6, $t2, $t6
        lui     $t7, 0x0018
        ori     $t7, $t7, 0x1234
        bne     $t6, $t7, 3f
        lui     $t6, 0x1C00             # and the second as far from it as the game's are
        ori     $t6, $t6, 0x4444
        subu    $t6, $t3, $t6
        bne     $t6, $t2, 3f
        nop
        jr      $ra
        move    $v0, $zero
3:      jr      $ra
        lui     $v0, 0x0004
END GmCheck

# padman's open: command 1, port 0, slot 0, the pad area at +16.
DATA GmPadStep, 0x300
        .word   0x80000100, 1, GmPadRequest, 20, -1, 0, G + 0x1A0, 0
END GmPadStep

DATA GmPadRequest, 0x340
        .word   1, 0, 0, 0, G
END GmPadRequest

# {address, word} pairs, then 0.
DATA GmExpected, 0x380
        .word   G + 0x100, 3
        .word   G + 0x104, 1, G + 0x108, 0
        .word   G + 0x10C, 7, G + 0x114, 2
GmExpectedMission:
        .word   G + 0x1000, STEPS       # the mission's steps, all made
        .word   G + 0x1008, 0           # and no pass found memory other than it left it
        .word   0
END GmExpected

# v0 = port 0's held buttons (a set bit pressed) from the pad area's newer half; 0 before the
# pad's first refresh.
FUNCTION GmReadPad, 0x400
        lui     $t0, 0x002A
        lw      $t1, 0x58($t0)
        lw      $t2, 0xD8($t0)
        sltu    $t3, $t1, $t2
        beq     $t3, $zero, 1f
        move    $t4, $t0
        addiu   $t4, $t0, 0x80
        move    $t1, $t2
1:      beq     $t1, $zero, 2f
        move    $v0, $zero
        lbu     $t5, 2($t4)
        lbu     $t6, 3($t4)
        sll     $t6, $t6, 8
        or      $t5, $t5, $t6
        xori    $v0, $t5, 0xFFFF
2:      jr      $ra
        nop
END GmReadPad

# Free play: port 0 plays, nothing blocks the controls, the camera follows player 0 from
# (0, 4, -10) about (0, 2, 0), both players alive, pitch limits -1 and 1.
FUNCTION GmFreePlaySetup, 0x480
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lui     $t0, 0x002A
        sw      $zero, 0x1B0($t0)
        sw      $zero, 0x1B8($t0)
        sw      $zero, 0x1BC($t0)
        lui     $t0, 0x002B
        sb      $zero, 0x6902($t0)
        sb      $zero, 0x68EC($t0)
        sb      $zero, 0x68ED($t0)
        sb      $zero, 0x6080($t0)
        li      $t1, 1
        sw      $t1, 0x6088($t0)
        sw      $zero, 0x6090($t0)
        lui     $t1, 0x4080
        sw      $t1, 0x6094($t0)
        lui     $t1, 0xC120
        sw      $t1, 0x6098($t0)
        sw      $zero, 0x60B0($t0)
        lui     $t1, 0x4000
        sw      $t1, 0x60B4($t0)
        sw      $zero, 0x60B8($t0)
        sw      $zero, 0x60D4($t0)
        lui     $t0, 0x0043
        lui     $t1, 0xBF80
        sw      $t1, -0x6628($t0)
        lui     $t1, 0x3F80
        sw      $t1, -0x6624($t0)
        li      $a0, P0
        jal     GmPlayerSetup
        nop
        li      $a0, P1
        jal     GmPlayerSetup
        nop
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmFreePlaySetup

# The game's control configuration: the pad bits of its 14 actions.
DATA GmActions, 0x540
        .hword  0x0010, 0x0040, 0x0400, 0x0800, 0x1000, 0x4000, 0x8000
        .hword  0x2000, 0x0080, 0x0020, 0x0100, 0x0200, 0x0002, 0x0004
END GmActions

# The record at a0: alive, at rest, facing yaw 0 with pitch 0, the action words copied in.
FUNCTION GmPlayerSetup, 0x580
        li      $t1, 1
        sw      $t1, 4($a0)
        sw      $zero, 0x10($a0)
        sw      $zero, 0x14($a0)
        sw      $zero, 0x18($a0)
        sw      $zero, 0x1C($a0)
        sw      $zero, 0x20($a0)
        sw      $zero, 0x30($a0)
        sw      $zero, 0x64($a0)
        lui     $t0, %hi(GmActions)
        addiu   $t0, $t0, %lo(GmActions)
        li      $t2, 14
1:      lhu     $t3, 0($t0)
        sh      $t3, 0x730($a0)
        addiu   $t0, $t0, 2
        addiu   $t2, $t2, -1
        bgtz    $t2, 1b
        addiu   $a0, $a0, 2
        jr      $ra
        nop
END GmPlayerSetup

FUNCTION GmPadEdge, 0x00101F10 - CORE
        GM_COUNT 0
        jr      $ra
        nop
END GmPadEdge

# The map overlay: its frames, until Circle.
FUNCTION GmMapOverlay, 0x00102AC8 - CORE
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        jal     GmScene
        li      $a0, 5
        li      $s0, MENU_FRAMES_MOST
1:      jal     GmFrameBoundary
        nop
        lui     $t0, 0x002A
        lw      $t1, 0x1B0($t0)
        addiu   $t1, $t1, 1
        jal     GmReadPad
        sw      $t1, 0x1B0($t0)
        andi    $v0, $v0, 0x2000
        bne     $v0, $zero, 2f
        addiu   $s0, $s0, -1
        bgtz    $s0, 1b
        nop
2:      jal     GmScene
        li      $a0, 6
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmMapOverlay

# The pause menu: its frames, until Circle.
FUNCTION GmPauseMenu, 0x001030A0 - CORE
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        jal     GmScene
        li      $a0, 3
        li      $s0, MENU_FRAMES_MOST
1:      jal     GmFrameBoundary
        nop
        lui     $t0, 0x002A
        lw      $t1, 0x1B0($t0)
        addiu   $t1, $t1, 1
        jal     GmReadPad
        sw      $t1, 0x1B0($t0)
        andi    $v0, $v0, 0x2000
        bne     $v0, $zero, 2f
        addiu   $s0, $s0, -1
        bgtz    $s0, 1b
        nop
2:      jal     GmScene
        li      $a0, 4
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmPauseMenu

        GM_SCREEN_MENUS

# The mission loop: at most a0 passes, until the simulation made STEPS steps. Each pass reads the
# pad, runs both ports' input and the Start check, and calls the game's routines from their own
# call sites (the jal 8 bytes before each).
FUNCTION GmMissionLoop, 0x00108400 - CORE
        addiu   $sp, $sp, -32
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        sd      $s1, 16($sp)
        move    $s0, $a0
        jal     GmFreePlaySetup         # free play, then the mission's cutscene over it
        lui     $s1, 0x002A
        jal     GmMissionStart
        nop
1:      b       3f
        nop
        .org    0x00108450 - CORE
4:      jal     GmFrameBoundary
        nop
        .org    0x00108478 - CORE
        jal     GmGsSetupEntry
        nop
        .org    0x0010848C - CORE
        jal     GmTerrainBuild
        nop
        .org    0x001084A0 - CORE
        jal     GmTerrainKick
        lui     $a0, 0x002A
        .org    0x001084D4 - CORE
        jal     GmPadPoll
        nop
        .org    0x001084E0 - CORE
        jal     GmPadEdge
        nop
        .org    0x00108500 - CORE
        jal     GmStep
        nop
        b       5f
        nop
        # A pass starts here: the pad, both ports' input and the Start check, then the frame
        # boundary and the routines above. The gaps between the call sites are nops.
        .org    0x001086F0 - CORE
3:      lw      $t0, 0x58($s1)
        lw      $t1, 0xD8($s1)
        sltu    $t2, $t0, $t1
        beq     $t2, $zero, 2f
        move    $t3, $s1
        addiu   $t3, $s1, 0x80
        move    $t0, $t1
2:      sw      $t0, 0x18C($s1)
        lbu     $t4, 2($t3)
        lbu     $t5, 3($t3)
        sll     $t5, $t5, 8
        or      $t4, $t4, $t5
        sw      $t4, 0x188($s1)
        jal     GmReadPad
        nop
        move    $a1, $v0
        .org    0x00108738 - CORE
        jal     GmPadInput
        move    $a0, $zero
        jal     GmReadPad
        nop
        move    $a0, $v0
        lw      $t0, 0x1B8($s1)         # the Start check gets the addresses of two pad words:
        sw      $a0, 0x1C0($s1)         # this pass's buttons and those newly pressed since
        nor     $t0, $t0, $zero         # the word it saw last
        and     $t0, $t0, $a0
        sw      $t0, 0x1C4($s1)
        addiu   $a0, $s1, 0x1C0
        addiu   $a1, $s1, 0x1C4
        .org    0x00108834 - CORE
        jal     GmStartCheck
        nop
        move    $a1, $zero
        .org    0x001089D4 - CORE
        jal     GmPadInput
        li      $a0, 1
        b       4b
        nop
        .org    0x00108AC4 - CORE
5:      jal     GmSoundTick
        nop
        jal     GmBgmPoll
        nop
        jal     GmObjectList
        nop
        .org    0x00108AFC - CORE
        jal     GmRender
        move    $a0, $zero
        .org    0x00108B64 - CORE
        jal     GmHud
        nop
        .org    0x00108BA0 - CORE
        jal     GmDialogueBox
        nop
        jal     GmPassCheck
        nop
        lw      $t1, 0x1000($s1)
        sltiu   $t2, $t1, STEPS
        beq     $t2, $zero, 6f
        addiu   $s0, $s0, -1
        bgtz    $s0, 1b
        nop
6:      ld      $s1, 16($sp)
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 32
END GmMissionLoop

# The Start check on port 0's buttons, the word at a0 (a1 points at the newly pressed ones): a
# new Start opens the pause menu, a new Select the map.
FUNCTION GmStartCheck, 0x00108C88 - CORE
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lw      $t5, 0($a0)
        lui     $t0, 0x002A
        lw      $t1, 0x1B8($t0)
        sw      $t5, 0x1B8($t0)
        lw      $t3, 0x1BC($t0)         # after a menu nothing opens until Start, Select and
        beq     $t3, $zero, 1f          # Circle are all up, so the keys that closed it do not
        andi    $t4, $t5, 0x2009        # open it again
        bne     $t4, $zero, 3f
        nop
        sw      $zero, 0x1BC($t0)
1:      nor     $t1, $t1, $zero
        and     $t1, $t1, $t5
        andi    $t2, $t1, 0x0008
        beq     $t2, $zero, 2f
        andi    $t2, $t1, 0x0001
        jal     GmPauseMenu
        nop
        b       4f
        nop
2:      beq     $t2, $zero, 3f
        nop
        jal     GmMapOverlay
        nop
4:      lui     $t0, 0x002A
        li      $t3, 1
        sw      $t3, 0x1BC($t0)
3:      ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmStartCheck

# The frame boundary: one blank, through the game's blank wait.
FUNCTION GmFrameBoundary, 0x0010A8B8 - CORE
        j       GmBlankWait
        nop
END GmFrameBoundary

# The HUD and 2D kick: sends the a1 quadwords of the scratchpad packet at a0 through the GIF
# channel (normal mode, from the scratchpad) and waits (10000 reads at most) for it to end.
FUNCTION GmHudKick, 0x0010A980 - CORE
        lui     $t0, 0x1000
        ori     $t0, $t0, 0xA000
        andi    $t1, $a0, 0x3FFF
        lui     $t2, 0x8000
        or      $t1, $t1, $t2
        sw      $t1, 0x10($t0)          # D2_MADR: the scratchpad's
        sw      $a1, 0x20($t0)          # D2_QWC
        li      $t1, 0x101
        sw      $t1, 0($t0)
        li      $t2, 10000
1:      lw      $t1, 0($t0)
        andi    $t1, $t1, 0x100
        beq     $t1, $zero, 2f
        addiu   $t2, $t2, -1
        bne     $t2, $zero, 1b
        nop
2:      jr      $ra
        nop
END GmHudKick

FUNCTION GmTerrainKick, 0x0010E1B0 - CORE
        GM_COUNT 1
        jr      $ra
        nop
END GmTerrainKick

        CODE_SECTION game.high

# The garage scene, after the movie: the general projection once on the record 0x2B5900, the unit
# model's projection on the menu record 0x3EFD00 (centre x 2300) from inside the garage's own
# range of calls (0x216948-0x216C5F), the submenu's model projected and submitted, and the garage
# model's detection once.
FUNCTION GmGarageScene, 0x00216900 - HIGH
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lui     $t0, %hi(GmProjectionArguments)
        addiu   $t0, $t0, %lo(GmProjectionArguments)
        lwc1    $f12, 0($t0)
        lwc1    $f13, 0x10($t0)
        lwc1    $f14, 0x14($t0)
        lwc1    $f15, 0x18($t0)
        lwc1    $f16, 0x1C($t0)
        lui     $a0, 0x002B
        jal     GmProjection            # the other projection record, once
        ori     $a0, $a0, 0x5900
        lui     $a0, 0x003E
        ori     $a0, $a0, 0xFD00
        .org    0x00216940 - HIGH
        jal     GmMenuProjection
        nop
        jal     GmSubmenuProjection
        nop
        jal     GmSubmenuSubmit
        nop
        jal     GmGarageModel
        nop
        # The model as a 40-pixel sprite at the menu record's centre (x - 1728 in the frame),
        # shown for a frame.
        lui     $a0, 0x002A
        ori     $a0, $a0, 0x3E00
        lui     $a1, %hi(GmGarageChain)
        addiu   $a1, $a1, %lo(GmGarageChain)
        jal     FlCopy
        li      $a2, 0xB0
        lui     $t0, 0x003F
        lwc1    $f4, -0x2E0($t0)        # 0x3EFD20
        lui     $t1, %hi(GmProjectionArguments)
        addiu   $t1, $t1, %lo(GmProjectionArguments)
        lwc1    $f5, 0x30($t1)          # 1748: the field's left edge and half the model
        lwc1    $f3, 0x34($t1)          # 16
        sub.s   $f4, $f4, $f5
        mul.s   $f4, $f4, $f3
        trunc.w.s $f4, $f4
        mfc1    $t2, $f4
        lui     $t5, 0x002A
        ori     $t5, $t5, 0x3E00
        sh      $t2, 0x80($t5)
        addiu   $t2, $t2, 40 * 16
        sh      $t2, 0x90($t5)
        lui     $a0, 0x1000
        ori     $a0, $a0, 0xA000
        jal     FlChain
        move    $a1, $t5
        li      $t0, 0x1400
        lui     $t2, 0x1200
        sd      $t0, 0x70($t2)          # DISPFB1: FBP 0, FBW 10
        jal     GmBlank
        nop
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmGarageScene

# f12, the main projection's f13 and f14 and the centre (+0x00 to +0x0C); the garage model's f13
# to f16 (+0x10 to +0x1C); the submenu model's (+0x20 to +0x2C); the garage sprite's 1748 and 16.
DATA GmProjectionArguments, 0x00216A00 - HIGH
        .float  1.0, 1.0, 1.0, 2048.0
        .float  320.0, 224.0, 2300.0, 2048.0
        .float  256.0, 192.0, 1900.0, 2100.0
        .float  1748.0, 16.0
END GmProjectionArguments

# The garage sprite's GIF chain (copied to 0x002A3E00, its X patched): one A+D packet of 8
# registers, drawn over the mission's last picture.
DATA GmGarageChain, 0x00216A40 - HIGH
        .word   0x10000009, 0, 0, 0                     # cnt 9
        .word   0x00008008, 0x10000000, 0x0000000E, 0   # NLOOP 8, EOP, NREG 1: A+D
        .word   0x000A0000, 0, 0x4C, 0                  # FRAME_1: FBP 0, FBW 10, PSMCT32
        .word   0x027F0000, 0x01BF0000, 0x40, 0         # SCISSOR_1: 0-639, 0-447
        .word   0, 0, 0x18, 0                           # XYOFFSET_1: 0, 0
        .word   0x00030000, 0, 0x47, 0                  # TEST_1: depth test on, always passes
        .word   6, 0, 0x00, 0                           # PRIM: sprite
        .word   0x8000E0E0, 0x3F800000, 0x01, 0         # RGBAQ: yellow
        .word   180 * 16 << 16, 0, 0x05, 0
        .word   210 * 16 << 16, 0, 0x05, 0
        .word   0x70000000, 0, 0, 0                     # end
END GmGarageChain

# The menu's scissor (a0 the GS register, a1 its value): the A+D pair at quadword 1 of the menu's
# current packet (gp - 0x3E74 its index in the table at gp - 0x46C0).
FUNCTION GmMenuScissor, 0x00232440 - HIGH
        lw      $t0, -0x3E74($gp)
        sll     $t0, $t0, 2
        addu    $t0, $t0, $gp
        lw      $t0, -0x46C0($t0)
        sd      $a1, 0x10($t0)
        jr      $ra
        sd      $a0, 0x18($t0)
END GmMenuScissor

# The menu kick: the a0 quadwords of the menu's current packet through the GIF channel (from the
# scratchpad), waiting for its end as the HUD kick does.
FUNCTION GmMenuKick, 0x00232688 - HIGH
        lw      $t3, -0x3E74($gp)
        sll     $t3, $t3, 2
        addu    $t3, $t3, $gp
        lw      $t3, -0x46C0($t3)
        lui     $t0, 0x1000
        ori     $t0, $t0, 0xA000
        andi    $t1, $t3, 0x3FFF
        lui     $t2, 0x8000
        or      $t1, $t1, $t2
        sw      $t1, 0x10($t0)
        sw      $a0, 0x20($t0)
        li      $t1, 0x101
        sw      $t1, 0($t0)
        li      $t2, 10000
1:      lw      $t1, 0($t0)
        andi    $t1, $t1, 0x100
        beq     $t1, $zero, 2f
        addiu   $t2, $t2, -1
        bne     $t2, $zero, 1b
        nop
2:      jr      $ra
        nop
END GmMenuKick

# The menu's header text: GmHeaderPacket (two glyph sprites, UV, RGBAQ and XYZ2 per vertex) copied
# to the menu's current packet and kicked.
FUNCTION GmHeaderText, 0x00232B90 - HIGH
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lw      $a0, -0x3E74($gp)
        sll     $a0, $a0, 2
        addu    $a0, $a0, $gp
        lw      $a0, -0x46C0($a0)
        lui     $a1, %hi(GmHeaderPacket)
        addiu   $a1, $a1, %lo(GmHeaderPacket)
        jal     FlCopy
        li      $a2, 19 * 16
        li      $a0, 19
        ld      $ra, 0($sp)
        j       GmMenuKick
        addiu   $sp, $sp, 16
END GmHeaderText

# The header: at 1728, 1936 a scissor pair (GmMenuScissor's), then two 16-pixel glyphs of the
# sheet at 0x2000 (UV in 1/16 texel, the second vertex one texel past the glyph, as the game
# has it) at x 208-224 and 224-240, rows 8-24.
DATA GmHeaderPacket, 0x00232C00 - HIGH
        .word   0x00008005, 0x10000000, 0x0E, 0         # NLOOP 5, EOP, A+D
        .word   0x027F0000, 0x01BF0000, 0x40, 0         # SCISSOR_1: 0-639, 0-447
        .word   1728 * 16, 1936 * 16, 0x18, 0           # XYOFFSET_1
        .word   0, 0, 0x3F, 0                           # TEXFLUSH
        .word   0x20012000, 0x0000000A, 0x06, 0         # TEX0_1: TBP0 0x2000, TBW 4, 256 x 256, DECAL
        .word   0x116, 0, 0x00, 0                       # PRIM: sprite, textured, UV
        .word   0x00008004, 0x30000000, 0x513, 0        # NLOOP 4, EOP, NREG 3: UV RGBAQ XYZ2
        .word   0, 0, 0, 0                              # glyph 0: UV (0, 0)
        .word   0x80, 0x80, 0x80, 0x80
        .word   (1728 + 208) * 16, (1936 + 8) * 16, 0, 0
        .word   17 * 16, 17 * 16, 0, 0                  # UV (17, 17)
        .word   0x80, 0x80, 0x80, 0x80
        .word   (1728 + 224) * 16, (1936 + 24) * 16, 0, 0
        .word   16 * 16, 0, 0, 0                        # glyph 1: UV (16, 0)
        .word   0x80, 0x80, 0x80, 0x80
        .word   (1728 + 224) * 16, (1936 + 8) * 16, 0, 0
        .word   33 * 16, 17 * 16, 0, 0                  # UV (33, 17)
        .word   0x80, 0x80, 0x80, 0x80
        .word   (1728 + 240) * 16, (1936 + 24) * 16, 0, 0
END GmHeaderPacket

# The submenu's 3D model: its projection on the record at 0x002A3A40 through the general set-up,
# counted at 0x002A3A04.
FUNCTION GmSubmenuProjection, 0x002425B0 - HIGH
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lui     $t0, 0x002A
        lw      $t1, 0x3A04($t0)
        addiu   $t1, $t1, 1
        sw      $t1, 0x3A04($t0)
        lui     $t0, %hi(GmProjectionArguments)
        addiu   $t0, $t0, %lo(GmProjectionArguments)
        lwc1    $f12, 0($t0)
        lwc1    $f13, 0x20($t0)
        lwc1    $f14, 0x24($t0)
        lwc1    $f15, 0x28($t0)
        lwc1    $f16, 0x2C($t0)
        lui     $a0, 0x002A
        jal     GmProjection
        ori     $a0, $a0, 0x3A40
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmSubmenuProjection

# The submenu model's submission: counted at 0x002A3A08.
FUNCTION GmSubmenuSubmit, 0x00242ED8 - HIGH
        lui     $t0, 0x002A
        lw      $t1, 0x3A08($t0)
        addiu   $t1, $t1, 1
        jr      $ra
        sw      $t1, 0x3A08($t0)
END GmSubmenuSubmit

# The submenu's own 2D (drawn outside its 3D model): one flat sprite at x 464-496, rows 40-56,
# through the HUD kick from the scratchpad (0x70002800).
FUNCTION GmSubmenuKick, 0x00248778 - HIGH
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lui     $a0, 0x7000
        ori     $a0, $a0, 0x2800
        lui     $a1, %hi(GmSubmenuPacket)
        addiu   $a1, $a1, %lo(GmSubmenuPacket)
        jal     FlCopy
        li      $a2, 6 * 16
        lui     $a0, 0x7000
        ori     $a0, $a0, 0x2800
        li      $a1, 6
        ld      $ra, 0($sp)
        j       GmHudKick
        addiu   $sp, $sp, 16
END GmSubmenuKick

DATA GmSubmenuPacket, 0x00248800 - HIGH
        .word   0x00008005, 0x10000000, 0x0E, 0
        .word   1728 * 16, 1936 * 16, 0x18, 0
        .word   6, 0, 0x00, 0
        .word   0x8060C060, 0x3F800000, 0x01, 0
        .word   (1728 + 464) * 16 | ((1936 + 40) * 16) << 16, 0, 0x05, 0
        .word   (1728 + 496) * 16 | ((1936 + 56) * 16) << 16, 0, 0x05, 0
END GmSubmenuPacket

# The movie routine on the record at a0: its field words in the game's form, the frame's fields
# sent, then the movie's frames.
FUNCTION GmMovie, 0x00269500 - HIGH
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lui     $t0, 0x0002
        addu    $t0, $a0, $t0
        lui     $t1, 0x0018
        ori     $t1, $t1, 0x1234
        sw      $t1, -0x5B60($t0)       # record + 0x1A4A0
        lui     $t1, 0x1C18
        ori     $t1, $t1, 0x5678
        jal     GmMovieFrame
        sw      $t1, -0x5B40($t0)       # record + 0x1A4C0
        jal     GmBlank
        nop
        jal     GmBlank
        nop
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmMovie

# The game's field routine: sends the two field words of the record at a0 (to +0x190).
FUNCTION GmMovieFields, 0x0026B320 - HIGH
        lui     $t0, 0x0002
        addu    $t0, $a0, $t0
        lw      $t1, -0x5B60($t0)
        lw      $t2, -0x5B40($t0)
        lui     $t3, 0x002A
        sw      $t1, 0x190($t3)
        jr      $ra
        sw      $t2, 0x194($t3)
END GmMovieFields

# One movie frame: its fields, from the call site the FMV override knows.
FUNCTION GmMovieFrame, 0x0026B400 - HIGH
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        .org    0x0026B448 - HIGH
        jal     GmMovieFields
        nop
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmMovieFrame

# The pad poll.
FUNCTION GmPadPoll, 0x00277438 - HIGH
        GM_COUNT 2
        jr      $ra
        nop
END GmPadPoll

# The game's blank wait: one blank, counted.
FUNCTION GmBlankWait, 0x00281BA0 - HIGH
        GM_COUNT 18
        j       GmBlank
        nop
END GmBlankWait

# The general 3D projection set-up on the record at a0: a 4 x 4 matrix whose diagonal's first two
# entries take f12 x f13 (+0x00) and f12 x f14 (+0x14), and the screen centre f15, f16 after it
# (+0x40, +0x44).
FUNCTION GmProjection, 0x0028AD48 - HIGH
        mul.s   $f0, $f12, $f13
        swc1    $f0, 0($a0)
        mul.s   $f1, $f12, $f14
        swc1    $f1, 0x14($a0)
        swc1    $f15, 0x40($a0)
        jr      $ra
        swc1    $f16, 0x44($a0)
END GmProjection

        CODE_SECTION game.input

# The game's per-port input function: a0 the port, a1 its pad word (a set bit pressed). Moves the
# player by its action words, then updates the camera on its record.
FUNCTION GmPadInput, 0x00138AB8 - 0x00138000
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        li      $t0, P0
        beq     $a0, $zero, 1f
        nop
        li      $t0, P1
1:      lhu     $t1, 0x730($t0)         # move forward: a step
        and     $t1, $t1, $a1
        beq     $t1, $zero, 2f
        lw      $t2, 0x10($t0)
        addiu   $t2, $t2, 1
        sw      $t2, 0x10($t0)
2:      lhu     $t1, 0x732($t0)         # move back
        and     $t1, $t1, $a1
        beq     $t1, $zero, 3f
        lw      $t2, 0x10($t0)
        addiu   $t2, $t2, -1
        sw      $t2, 0x10($t0)
3:      lhu     $t1, 0x73C($t0)         # fire weapon: a shot
        and     $t1, $t1, $a1
        beq     $t1, $zero, 4f
        lw      $t2, 0x14($t0)
        addiu   $t2, $t2, 1
        sw      $t2, 0x14($t0)
4:      lhu     $t1, 0x738($t0)         # change weapon, when newly pressed
        lw      $t3, 0x1C($t0)
        nor     $t3, $t3, $zero
        and     $t3, $t3, $a1
        and     $t1, $t1, $t3
        beq     $t1, $zero, 5f
        lw      $t2, 0x18($t0)
        addiu   $t2, $t2, 1
        sw      $t2, 0x18($t0)
5:      sw      $a1, 0x1C($t0)
        jal     GmCamera
        move    $a0, $t0
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmPadInput

# The camera update of the object at a0: counted.
FUNCTION GmCamera, 0x0013E9D0 - 0x00138000
        lw      $t1, 0x20($a0)
        addiu   $t1, $t1, 1
        jr      $ra
        sw      $t1, 0x20($a0)
END GmCamera

        BSS_SECTION game
DATA GmData, 0x0
        .space  0x200
END GmData
DATA GmCameraRecord, 0x16080
        .space  0x60
END GmCameraRecord
DATA GmControlWords, 0x168EC
        .space  0x20
END GmControlWords
DATA GmPlayers, 0x1B8F0
        .space  0x38E0 * 2
END GmPlayers
DATA GmMovieRecord, 0xC0000
        .space  0x1A4D0
END GmMovieRecord
DATA GmPitchLimits, 0x1899D8
        .space  8
END GmPitchLimits
