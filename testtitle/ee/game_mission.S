# The game range's mission loop around its call sites: stand-ins of the game's routines that the
# cutscene skip and high frame rate meet (each counts its calls at 0x002A1200 + 4 * slot), and the
# title's own simulation. A step runs only while the hold word (gp - 0x4DEC) is 0: the camera at
# 0x002B5A00 turns 1.5 degrees and moves 0.5 a step, with one jump of 100 at step 200; object 0
# of the table at 0x002C2B00 moves 1 a step, object 1 stays; two dynamic objects listed at
# 0x003C1780 move 0.25 a step, going back 52 at step 208. The cutscene plays for the first 180
# steps (0x002B68EC = 1, fade mode 2, a kind-2 dialogue box) and ends with 0x003C3160 = 1 and
# scene 7 in the scene log. After each pass the title compares what it wrote with guest memory; a
# miss sets 0x40000 at 0x002A1008.
#
# Data at 0x002A1000: +0x000 steps (also the state word 0x002B68FC), +0x008 the miss word,
# +0x020 the camera's translation x, +0x024 and +0x028 its cosine and sine, +0x030 object 0's x,
# +0x034 the dynamic objects' x, +0x040 and +0x080 the camera matrix and its transposed rotation
# as written, +0x0C0 object 0's matrix, +0x100 its position, +0x110 object 1's matrix, +0x150 to
# +0x180 the dynamic objects' two positions, +0x190 what the HUD block shows, +0x194 the hold word
# at the pass's step, +0x200 the call counts, +0x400 and +0x1400 the render log (word 12 of
# 0x002B5C00 and the steps made, at each of the first 1024 renders); the music record at
# 0x002A3800.

#include "title.inc"
#include "game_mission.inc"
#include "game_screen.inc"

        .set    CUT_STEPS, 180
        .set    JUMP_STEP, 200
        .set    BACK_STEP, 208

        CODE_SECTION game.hud

# The HUD's 256 x 256 sheet sprite (a2 its TEX0, a3 four floats: s0, t0, s1, t1): the packet at
# the game's sprite packet pointer (gp - 0x4124) from GmSheetPacket, TEX0 and the two vertices'
# ST patched, sent through the HUD kick.
FUNCTION GmHudSheet, 0x04A0
        addiu   $sp, $sp, -32
        sd      $ra, 0($sp)
        sd      $a2, 8($sp)
        sw      $a3, 16($sp)
        lw      $a0, -0x4124($gp)
        sw      $a0, 20($sp)
        lui     $a1, %hi(GmSheetPacket)
        addiu   $a1, $a1, %lo(GmSheetPacket)
        jal     FlCopy
        li      $a2, 11 * 16
        lw      $t0, 20($sp)
        ld      $t1, 8($sp)
        sd      $t1, 0x30($t0)
        lw      $t2, 16($sp)
        lw      $t1, 0($t2)
        sw      $t1, 0x70($t0)
        lw      $t1, 4($t2)
        sw      $t1, 0x74($t0)
        lw      $t1, 8($t2)
        sw      $t1, 0x90($t0)
        lw      $t1, 12($t2)
        sw      $t1, 0x94($t0)
        move    $a0, $t0
        li      $a1, 11
        ld      $ra, 0($sp)
        j       GmHudKick
        addiu   $sp, $sp, 32
END GmHudSheet

# The sheet sprite's packet: at 1728, 1936 a sprite textured through ST (the frame buffer's top
# left 256 x 256 as its sheet) at x 16-80, rows 400-432; CLAMP_1 left at REPEAT, as the game does.
DATA GmSheetPacket, 0x0580
        .word   0x0000800A, 0x10000000, 0x0E, 0         # NLOOP 10, EOP, A+D
        .word   1728 * 16, 1936 * 16, 0x18, 0           # XYOFFSET_1
        .word   0, 0, 0x3F, 0                           # TEXFLUSH
        .word   0, 0, 0x06, 0                           # TEX0_1 (patched)
        .word   0, 0, 0x08, 0                           # CLAMP_1: REPEAT
        .word   0x16, 0, 0x00, 0                        # PRIM: sprite, textured
        .word   0x80808080, 0x3F800000, 0x01, 0         # RGBAQ
        .word   0, 0, 0x02, 0                           # ST (patched)
        .word   (1744 * 16) | ((2336 * 16) << 16), 0, 0x05, 0
        .word   0, 0, 0x02, 0                           # ST (patched)
        .word   (1808 * 16) | ((2368 * 16) << 16), 0, 0x05, 0
END GmSheetPacket

# TEX0 of the sheet: TBP0 0, TBW 10, PSMCT32, TW 8, TH 8, RGB, DECAL; and the whole sheet's ST.
DATA GmSheetTex0, 0x0640
        .dword  (8 << 26) | (8 << 30) | (1 << 35) | (10 << 14)
        .float  0.0, 0.0, 1.0, 1.0
END GmSheetTex0

# The head of a sheet sprite's packet at the sprite packet pointer (a0 its TEX0): the tag for
# three registers, TEXFLUSH, TEX0 and CLAMP_1 at REPEAT.
FUNCTION GmHudSheetClamp, 0x06D8
        lw      $t0, -0x4124($gp)
        li      $t1, 0x8003
        sw      $t1, 0($t0)
        lui     $t1, 0x1000
        sw      $t1, 4($t0)
        li      $t1, 0x0E
        sw      $t1, 8($t0)
        sw      $zero, 12($t0)
        sd      $zero, 0x10($t0)
        li      $t1, 0x3F
        sd      $t1, 0x18($t0)
        sd      $a0, 0x20($t0)
        li      $t1, 0x06
        sd      $t1, 0x28($t0)
        sd      $zero, 0x30($t0)
        li      $t1, 0x08
        jr      $ra
        sd      $t1, 0x38($t0)
END GmHudSheetClamp

# The HUD: counts its draws in its counter and its block; on a pass that made a step it also notes
# the count as what the block shows. Then it draws its slots and sheet sprite (GmHudDraw).
FUNCTION GmHud, 0x1078
        GM_COUNT 3
        lw      $t2, 0x1194($t0)
        bne     $t2, $zero, 1f
        lui     $t3, 0x003C
        sw      $t1, 0x1190($t0)
1:      sw      $t1, 0x2AA0($t3)
        lui     $t3, 0x002C
        j       GmHudDraw               # its counter's word (0x002BB900) is player 0's step
        nop                             # count in this title: left alone
END GmHud

        GM_SCREEN_VS_HUD

# The HUD's slots, each one flat sprite in a scratchpad packet of its own through the HUD kick
# (offsets from the field's edges and centre in 16-pixel steps, so that narrowed they stay on
# whole pixels).
FUNCTION GmHudRadar, 0x1CA8
        lui     $a1, %hi(GmRadarPacket)
        j       GmHudPacket
        addiu   $a1, $a1, %lo(GmRadarPacket)
END GmHudRadar

FUNCTION GmHudAp, 0x20E0
        lui     $a1, %hi(GmApPacket)
        j       GmHudPacket
        addiu   $a1, $a1, %lo(GmApPacket)
END GmHudAp

FUNCTION GmHudEnergy, 0x2908
        lui     $a1, %hi(GmEnergyPacket)
        j       GmHudPacket
        addiu   $a1, $a1, %lo(GmEnergyPacket)
END GmHudEnergy

FUNCTION GmHudWeapon, 0x2E30
        lui     $a1, %hi(GmWeaponPacket)
        j       GmHudPacket
        addiu   $a1, $a1, %lo(GmWeaponPacket)
END GmHudWeapon

FUNCTION GmHudTimer, 0x3D80
        lui     $a1, %hi(GmTimerPacket)
        j       GmHudPacket
        addiu   $a1, $a1, %lo(GmTimerPacket)
END GmHudTimer

FUNCTION GmHudHeat, 0x4050
        lui     $a1, %hi(GmHeatPacket)
        j       GmHudPacket
        addiu   $a1, $a1, %lo(GmHeatPacket)
END GmHudHeat

# Copies the slot's six-quadword packet at a1 to the scratchpad (0x70001000) and kicks it.
FUNCTION GmHudPacket, 0x4800
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lui     $a0, 0x7000
        ori     $a0, $a0, 0x1000
        jal     FlCopy
        li      $a2, 6 * 16
        lui     $a0, 0x7000
        ori     $a0, $a0, 0x1000
        li      $a1, 6
        ld      $ra, 0($sp)
        j       GmHudKick
        addiu   $sp, $sp, 16
END GmHudPacket

# The HUD render's drawing: the six slots, then the sheet sprite (its packet at 0x70001800).
FUNCTION GmHudDraw, 0x4900
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        jal     GmHudRadar
        nop
        jal     GmHudAp
        nop
        jal     GmHudEnergy
        nop
        jal     GmHudWeapon
        nop
        jal     GmHudTimer
        nop
        jal     GmHudHeat
        nop
        lui     $t0, 0x7000
        ori     $t0, $t0, 0x1800
        sw      $t0, -0x4124($gp)
        lui     $t0, %hi(GmSheetTex0)
        ld      $a2, %lo(GmSheetTex0)($t0)
        lui     $a3, %hi(GmSheetTex0 + 8)
        jal     GmHudSheet
        addiu   $a3, $a3, %lo(GmSheetTex0 + 8)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmHudDraw

# A slot's packet: at 1728, 1936 one flat sprite from (x0, y0) to (x1, y1) in the colour.
        .macro  HUD_SPRITE r, g, b, x0, y0, x1, y1
        .word   0x00008005, 0x10000000, 0x0E, 0         # NLOOP 5, EOP, A+D
        .word   1728 * 16, 1936 * 16, 0x18, 0           # XYOFFSET_1
        .word   6, 0, 0x00, 0                           # PRIM: sprite
        .word   0x80000000 | (\b << 16) | (\g << 8) | \r, 0x3F800000, 0x01, 0
        .word   ((1728 + \x0) * 16) | (((1936 + \y0) * 16) << 16), 0, 0x05, 0
        .word   ((1728 + \x1) * 16) | (((1936 + \y1) * 16) << 16), 0, 0x05, 0
        .endm

DATA GmRadarPacket, 0x4A00
        HUD_SPRITE 0x20, 0xA0, 0xA0, 528, 16, 624, 96
END GmRadarPacket
DATA GmApPacket, 0x4A60
        HUD_SPRITE 0xC0, 0xC0, 0x40, 16, 16, 176, 32
END GmApPacket
DATA GmEnergyPacket, 0x4AC0
        HUD_SPRITE 0x40, 0x80, 0xF0, 16, 160, 32, 192
END GmEnergyPacket
DATA GmWeaponPacket, 0x4B20
        HUD_SPRITE 0xF0, 0x80, 0x20, 560, 240, 624, 272
END GmWeaponPacket
DATA GmTimerPacket, 0x4B80
        HUD_SPRITE 0xF0, 0xF0, 0xF0, 288, 16, 352, 32
END GmTimerPacket
DATA GmHeatPacket, 0x4BE0
        HUD_SPRITE 0xF0, 0x40, 0x80, 560, 400, 624, 432
END GmHeatPacket

        GM_SCREEN_VS_SLOTS

        CODE_SECTION game.render

        GM_SCREEN_PIVOT

FUNCTION GmObjectList, 0x95D0
        GM_COUNT 4
        jr      $ra
        nop
END GmObjectList

# The render: logs the translation x of the projected camera it draws with, and the steps made,
# then draws the objects.
FUNCTION GmRender, 0x9600
        GM_COUNT 5
        sltiu   $t2, $t1, 1025
        beq     $t2, $zero, 1f
        sll     $t3, $t1, 2
        addu    $t3, $t3, $t0
        lui     $t4, 0x002B
        lw      $t5, 0x5C30($t4)
        sw      $t5, 0x13FC($t3)
        lw      $t6, 0x1000($t0)
        sw      $t6, 0x23FC($t3)
1:      j       GmDrawScene             # the objects, through the main projection
        nop
END GmRender

FUNCTION GmTerrainBuild, 0xAA78
        GM_COUNT 6
        jr      $ra
        nop
END GmTerrainBuild

        CODE_SECTION game.196000

FUNCTION GmSoundTick, 0x0F38
        GM_COUNT 7
        jr      $ra
        nop
END GmSoundTick

FUNCTION GmBgmPoll, 0x1748
        GM_COUNT 8
        jr      $ra
        nop
END GmBgmPoll

FUNCTION GmMusicStop, 0x18D0
        GM_COUNT 9
        jr      $ra
        nop
END GmMusicStop

# The cutscene's sound effect: answers 1.
FUNCTION GmCutsceneSfx, 0x1EF8
        GM_COUNT 10
        jr      $ra
        li      $v0, 1
END GmCutsceneSfx

FUNCTION GmSkipScene, 0x2708
        GM_COUNT 11
        jr      $ra
        nop
END GmSkipScene

FUNCTION GmDialogueFrame, 0x2D80
        GM_COUNT 12
        GM_SCREEN_MESSAGE 7
        jr      $ra
        nop
END GmDialogueFrame

FUNCTION GmDialogueText, 0x3098
        GM_COUNT 13
        GM_SCREEN_MESSAGE 8
        jr      $ra
        nop
END GmDialogueText

FUNCTION GmMessages, 0x3780
        GM_COUNT 14
        jr      $ra
        nop
END GmMessages

FUNCTION GmSkipDialogue, 0x3AA8
        GM_COUNT 15
        jr      $ra
        nop
END GmSkipDialogue

FUNCTION GmDialogueBox, 0x3AF8
        GM_COUNT 16
        jr      $ra
        nop
END GmDialogueBox

        CODE_SECTION game.1A8000

DATA GmConstants, 0x0380
        .word   0x3F7FE98B, 0x3CD6710A  # cos and sin of 1.5 degrees
        .word   0x3F000000, 0x42C80000  # the move 0.5, the jump 100
        .word   0x3F800000, 0x3E800000  # object 0's move 1, the dynamic objects' 0.25
        .word   0x42500000              # the dynamic objects' way back, 52
END GmConstants

# One step of the simulation, while the hold word is 0.
FUNCTION GmStep, 0x0400
        lui     $t9, 0x002A
        lw      $t0, -0x4DEC($gp)
        bne     $t0, $zero, 9f
        sw      $t0, 0x1194($t9)        # whether this pass is held
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lw      $t1, 0x1000($t9)
        addiu   $t1, $t1, 1
        sw      $t1, 0x1000($t9)
        lui     $t2, 0x002B
        sw      $t1, 0x68FC($t2)
        lui     $t3, %hi(GmConstants)
        addiu   $t3, $t3, %lo(GmConstants)
        lwc1    $f0, 0x1024($t9)
        lwc1    $f1, 0x1028($t9)
        lwc1    $f2, 0($t3)
        lwc1    $f3, 4($t3)
        mul.s   $f4, $f0, $f2
        mul.s   $f5, $f1, $f3
        sub.s   $f4, $f4, $f5
        mul.s   $f5, $f1, $f2
        mul.s   $f6, $f0, $f3
        add.s   $f5, $f5, $f6
        swc1    $f4, 0x1024($t9)
        swc1    $f5, 0x1028($t9)
        lwc1    $f6, 0x1020($t9)
        lwc1    $f7, 8($t3)
        add.s   $f6, $f6, $f7
        li      $t4, JUMP_STEP
        bne     $t1, $t4, 1f
        lwc1    $f7, 12($t3)
        sub.s   $f6, $f6, $f7
1:      swc1    $f6, 0x1020($t9)
        lwc1    $f8, 0x1030($t9)
        lwc1    $f9, 16($t3)
        add.s   $f8, $f8, $f9
        swc1    $f8, 0x1030($t9)
        lwc1    $f10, 0x1034($t9)
        lwc1    $f11, 20($t3)
        add.s   $f10, $f10, $f11
        li      $t5, BACK_STEP          # at one step they go back where they began
        bne     $t1, $t5, 1f
        lwc1    $f11, 24($t3)
        sub.s   $f10, $f10, $f11
1:      jal     GmPlaceAll
        swc1    $f10, 0x1034($t9)
        lw      $t1, 0x1000($t9)
        sltiu   $t2, $t1, CUT_STEPS
        beq     $t2, $zero, 2f
        nop
        jal     GmMessages
        nop
        jal     GmCutsceneSfx
        nop
        lui     $a0, 0x002A
        jal     GmMusicFade
        ori     $a0, $a0, 0x3800
        b       8f
        nop
2:      li      $t4, CUT_STEPS
        bne     $t1, $t4, 8f
        lui     $t2, 0x003C
        li      $t3, 1
        sw      $t3, 0x3160($t2)        # the cutscene ends
        sw      $zero, -0x7180($t2)     # its dialogue box with it (0x003B8E80)
        lui     $t2, 0x002B
        sw      $zero, 0x68EC($t2)      # and its fade
        jal     GmScene
        li      $a0, 7
8:      ld      $ra, 0($sp)
        addiu   $sp, $sp, 16
9:      jr      $ra
        nop
END GmStep

# Writes the camera, its copies and the objects from the simulation's values (t9 = 0x002A0000).
FUNCTION GmPlaceAll, 0x0600
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lwc1    $f12, 0x1024($t9)
        lwc1    $f1, 0x1028($t9)
        neg.s   $f13, $f1
        lwc1    $f14, 0x1020($t9)
        lui     $a0, 0x002B
        jal     GmPutCamera
        ori     $a0, $a0, 0x5A00
        lui     $a0, 0x002B
        jal     GmPutCamera
        ori     $a0, $a0, 0x5C00
        lui     $a0, 0x002B
        jal     GmPutCamera
        ori     $a0, $a0, 0x5D80
        lui     $a0, 0x002A
        jal     GmPutCamera
        ori     $a0, $a0, 0x1040
        mov.s   $f13, $f1
        mtc1    $zero, $f14
        lui     $a0, 0x002B
        jal     GmPutCamera
        ori     $a0, $a0, 0x5A80
        lui     $a0, 0x002A
        jal     GmPutCamera
        ori     $a0, $a0, 0x1080
        lw      $t1, 0x1030($t9)
        lui     $t2, 0x002C
        sw      $t1, 0x2B70($t2)
        sw      $t1, 0x2B10($t2)
        sw      $t1, 0x10F0($t9)
        sw      $t1, 0x1100($t9)
        lw      $t1, 0x1034($t9)
        lui     $t2, 0x002D
        sw      $t1, 0x4D80($t2)
        sw      $t1, 0x4D60($t2)
        sw      $t1, 0x5080($t2)
        sw      $t1, 0x5060($t2)
        sw      $t1, 0x1150($t9)
        sw      $t1, 0x1160($t9)
        sw      $t1, 0x1170($t9)
        sw      $t1, 0x1180($t9)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmPlaceAll

# The camera matrix at a0: rows (f12, 0, f13), (0, 1, 0), (-f13, 0, f12), translation (f14, 0, 0).
FUNCTION GmPutCamera, 0x0700
        lui     $t0, 0x3F80
        neg.s   $f15, $f13
        swc1    $f12, 0($a0)
        sw      $zero, 4($a0)
        swc1    $f13, 8($a0)
        sw      $zero, 12($a0)
        sw      $zero, 16($a0)
        sw      $t0, 20($a0)
        sw      $zero, 24($a0)
        sw      $zero, 28($a0)
        swc1    $f15, 32($a0)
        sw      $zero, 36($a0)
        swc1    $f12, 40($a0)
        sw      $zero, 44($a0)
        swc1    $f14, 48($a0)
        sw      $zero, 52($a0)
        sw      $zero, 56($a0)
        jr      $ra
        sw      $t0, 60($a0)
END GmPutCamera

# After each pass: every {guest, copy, words} of GmCompare alike, else the miss word.
FUNCTION GmPassCheck, 0x0800
        lui     $t0, %hi(GmCompare)
        addiu   $t0, $t0, %lo(GmCompare)
1:      lw      $t1, 0($t0)
        beq     $t1, $zero, 4f
        lw      $t2, 4($t0)
        lw      $t3, 8($t0)
2:      lw      $t4, 0($t1)
        lw      $t5, 0($t2)
        bne     $t4, $t5, 3f
        addiu   $t3, $t3, -1
        addiu   $t1, $t1, 4
        bgtz    $t3, 2b
        addiu   $t2, $t2, 4
        b       1b
        addiu   $t0, $t0, 12
3:      lui     $t6, 0x0004
        lui     $t7, 0x002A
        sw      $t6, 0x1008($t7)
4:      jr      $ra
        nop
END GmPassCheck

DATA GmCompare, 0x0880
        .word   0x002B5A00, 0x002A1040, 16
        .word   0x002B5C00, 0x002A1040, 16
        .word   0x002B5D80, 0x002A1040, 16
        .word   0x002B5A80, 0x002A1080, 16
        .word   0x002C2B40, 0x002A10C0, 16
        .word   0x002C2B10, 0x002A1100, 3
        .word   0x002C2CC0, 0x002A1110, 16
        .word   0x002D4D80, 0x002A1150, 3
        .word   0x002D4D60, 0x002A1160, 3
        .word   0x002D5080, 0x002A1170, 3
        .word   0x002D5060, 0x002A1180, 3
        .word   0x002B68FC, 0x002A1000, 1
        .word   0x003C2AA0, 0x002A1190, 1
        .word   0
END GmCompare

# The mission's start: the blocks of GmClear zeroed ({address, words}), then the words of GmInit
# ({address, word}).
FUNCTION GmMissionStart, 0x0A00
        lui     $t0, %hi(GmClear)
        addiu   $t0, $t0, %lo(GmClear)
1:      lw      $t1, 0($t0)
        beq     $t1, $zero, 3f
        lw      $t2, 4($t0)
2:      sw      $zero, 0($t1)
        addiu   $t2, $t2, -1
        bgtz    $t2, 2b
        addiu   $t1, $t1, 4
        b       1b
        addiu   $t0, $t0, 8
3:      lui     $t0, %hi(GmInit)
        addiu   $t0, $t0, %lo(GmInit)
4:      lw      $t1, 0($t0)
        beq     $t1, $zero, 5f
        lw      $t2, 4($t0)
        sw      $t2, 0($t1)
        b       4b
        addiu   $t0, $t0, 8
5:      jr      $ra
        nop
END GmMissionStart

DATA GmClear, 0x0A80
        .word   0x002A1000, 0x100       # the simulation's words and the counts
        .word   0x002A3800, 0x24        # the music record
        .word   0x002C2B00, 0xC0        # the two objects
        .word   0x002D4D00, 0x40, 0x002D5000, 0x40
        .word   0x002B5880, 0x10        # the projection
        .word   0x002B68EC, 0x6, 0x002B6900, 0x2
        .word   0x003C2AA0, 0x220       # the HUD block
        .word   0
END GmClear

DATA GmInit, 0x0B00
        .word   0x002A1024, 0x3F800000  # the camera's cosine
        .word   0x002C2B40, 0x3F800000, 0x002C2B54, 0x3F800000
        .word   0x002C2B68, 0x3F800000, 0x002C2B7C, 0x3F800000
        .word   0x002A10C0, 0x3F800000, 0x002A10D4, 0x3F800000
        .word   0x002A10E8, 0x3F800000, 0x002A10FC, 0x3F800000
        .word   0x002C2CC0, 0x3F800000, 0x002C2CD4, 0x3F800000
        .word   0x002C2CE8, 0x3F800000, 0x002C2CFC, 0x3F800000
        .word   0x002C2CF0, 0x40A00000  # object 1 stands at x 5
        .word   0x002A1110, 0x3F800000, 0x002A1124, 0x3F800000
        .word   0x002A1138, 0x3F800000, 0x002A114C, 0x3F800000
        .word   0x002A1140, 0x40A00000
        .word   0x002B5880, 0x3F800000, 0x002B5894, 0x3F800000
        .word   0x002B58A8, 0x3F800000, 0x002B58BC, 0x3F800000
        .word   0x002AB2B4, 2           # gp - 0x4D4C: objects in the table
        .word   0x002AB354, 2           # gp - 0x4CAC: dynamic objects listed
        .word   0x003C1780, 0x002D4D00, 0x003C1784, 0x002D5000
        .word   0x002D4D00, 1, 0x002D5000, 2
        .word   0x002AB214, 0           # the hold word
        .word   0x002B68EC, 0x00000201  # the cutscene plays, fade mode 2
        .word   0x003E8D78, 2           # a kind-2 dialogue box
        .word   0x003B8E80, 0x01000000  # shown (0x003B8E83)
        .word   0x003E8D8C, 3
        .word   0x003C3160, 0
        .word   0
END GmInit

# The music's fade: counts and stops the music.
FUNCTION GmMusicFade, 0x3248
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        GM_COUNT 17
        jal     GmMusicStop
        nop
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmMusicFade

# The cutscene's field of view: the float F at a0 + 8 becomes the main projection's factors, F
# across and F / 2 down.
FUNCTION GmCutsceneFov, 0x36E0
        lwc1    $f0, 8($a0)
        lui     $t0, 0x002B
        swc1    $f0, 0x5880($t0)
        lui     $t1, 0x3F00             # 0.5
        mtc1    $t1, $f1
        mul.s   $f0, $f0, $f1
        jr      $ra
        swc1    $f0, 0x5894($t0)
END GmCutsceneFov

# The player, drawn over the scene by the render: a grey 32-pixel sprite at x 304-336, rows
# 360-392, and its heading mark, a yellow 8-pixel sprite 28 pixels from the player's centre
# (320, 376) towards player 0's yaw (0x002BB954) rounded to a sixteenth of a turn: straight up at
# yaw 0, turning clockwise as the yaw grows (the mouse camera's yaw grows with motion to the
# right). Each edge x narrowed about 320 by the main projection's factor, as the scene's are. One
# GIF packet of its own, copied to 0x002A3600.
FUNCTION GmDrawPlayer, 0x3800
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lui     $a0, 0x002A
        ori     $a0, $a0, 0x3600
        lui     $a1, %hi(GmPlayerChain)
        addiu   $a1, $a1, %lo(GmPlayerChain)
        jal     FlCopy
        li      $a2, 0xA0
        lui     $t0, 0x002C
        lwc1    $f5, -0x46AC($t0)       # player 0's yaw
        lui     $t0, %hi(GmPlayerConstants)
        addiu   $t0, $t0, %lo(GmPlayerConstants)
        lwc1    $f6, 0($t0)
        mul.s   $f5, $f5, $f6           # in sixteenths of a turn, -8 to 8
        lwc1    $f6, 4($t0)
        add.s   $f5, $f5, $f6           # made positive, halves going up
        trunc.w.s $f5, $f5
        mfc1    $t1, $f5
        andi    $t1, $t1, 15
        sll     $t1, $t1, 3
        addu    $t1, $t1, $t0
        lwc1    $f8, 0x20($t1)          # the mark's offset across
        lw      $t2, 0x24($t1)          # and down, in 1/16 pixel
        lui     $t3, 0x002B
        lwc1    $f1, 0x5880($t3)        # k
        lwc1    $f2, 8($t0)             # 320
        lwc1    $f3, 12($t0)            # 16
        lui     $t5, 0x002A
        ori     $t5, $t5, 0x3600
        lwc1    $f4, 0x10($t0)
        jal     GmSceneEdge
        nop
        sh      $v0, 0x40($t5)
        lwc1    $f4, 0x14($t0)
        jal     GmSceneEdge
        nop
        sh      $v0, 0x50($t5)
        lwc1    $f4, 0x18($t0)
        jal     GmSceneEdge
        add.s   $f4, $f4, $f8
        sh      $v0, 0x70($t5)
        lwc1    $f4, 0x1C($t0)
        jal     GmSceneEdge
        add.s   $f4, $f4, $f8
        sh      $v0, 0x80($t5)
        lhu     $t3, 0x72($t5)
        addu    $t3, $t3, $t2
        sh      $t3, 0x72($t5)
        lhu     $t3, 0x82($t5)
        addu    $t3, $t3, $t2
        sh      $t3, 0x82($t5)
        lui     $a0, 0x1000
        ori     $a0, $a0, 0xA000
        jal     FlChain
        move    $a1, $t5
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmDrawPlayer

# 16 / 2 pi, 16.5, 320, 16; the edges' bases: the player's, the mark's; then the mark's offset of
# each sixteenth of a turn, {across, down in 1/16 pixel}, 28 pixels from the centre.
        .macro  HEADING dx, dy
        .float  \dx
        .word   \dy * 16
        .endm
DATA GmPlayerConstants, 0x3900
        .float  2.5464790, 16.5, 320.0, 16.0
        .float  304.0, 336.0, 316.0, 324.0
        HEADING 0, -28
        HEADING 11, -26
        HEADING 20, -20
        HEADING 26, -11
        HEADING 28, 0
        HEADING 26, 11
        HEADING 20, 20
        HEADING 11, 26
        HEADING 0, 28
        HEADING -11, 26
        HEADING -20, 20
        HEADING -26, 11
        HEADING -28, 0
        HEADING -26, -11
        HEADING -20, -20
        HEADING -11, -26
END GmPlayerConstants

# The player's GIF chain (copied to 0x002A3600, its edges patched): one A+D packet of 7 registers
# in the scene's drawing context.
DATA GmPlayerChain, 0x3A00
        .word   0x10000008, 0, 0, 0                     # cnt 8
        .word   0x00008007, 0x10000000, 0x0000000E, 0   # NLOOP 7, EOP, NREG 1: A+D
        .word   6, 0, 0x00, 0                           # PRIM: sprite
        .word   0x80A0A0A0, 0x3F800000, 0x01, 0         # RGBAQ: the player, grey
        .word   360 * 16 << 16, 0, 0x05, 0
        .word   392 * 16 << 16, 0, 0x05, 0
        .word   0x8000D0F0, 0x3F800000, 0x01, 0         # the heading mark, yellow
        .word   372 * 16 << 16, 0, 0x05, 0
        .word   380 * 16 << 16, 0, 0x05, 0
        .word   0x70000000, 0, 0, 0                     # end
END GmPlayerChain
