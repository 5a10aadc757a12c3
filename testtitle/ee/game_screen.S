# Game range: the screens, reticles and message box the widescreen layer places, drawn once after
# the garage scene by GmScreens (called from GmMain) and shown for a blank. Each routine draws
# flat sprites through the game's 2D kick 0x10A980 (ee/game_screen.inc holds the routines that
# sit in other files' sections): the VS split-screen HUD 0x115250 around the AP slot 0x1160E0,
# the VS radar 0x11F8E8 and the VS AP 0x11FA50; the target lock-on reticles 0x159080, which
# project their point through 0x123CC8 and then draw the 3D reticle sprites 0x159C30 (drawn once
# more on their own); the message box's frame 0x199098 and text 0x198D80; the pause menu's
# drawing 0x1036E0; the title screen 0x107410 with its menu 0x106B40; the splash 0x19EDE0.
#
# Data at 0x002A4000 (SCREEN): +0x00 the message box shows (the mission loop's calls of the
# message box draw nothing), +0x10 the reticle's point (two floats), +0x20 its screen position.

#include "title.inc"
#include "game_screen.inc"

        .set    RETICLE, 0x00159000
        .set    SCRATCH, 0x70003E00

        CODE_SECTION game.reticle

# The target lock-on reticles: the point at SCREEN + 0x10 projected to SCREEN + 0x20, then the
# reticle sprites.
FUNCTION GmTargetReticles, 0x080
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lui     $a0, 0x002A
        ori     $a0, $a0, 0x4010
        jal     GmReticlePivot
        addiu   $a1, $a0, 0x10
        jal     GmReticleSprites
        nop
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmTargetReticles

# The box at a0 as a sprite: GmScreenPacket copied to the scratchpad, its colour and corners
# patched, then kicked.
FUNCTION GmScreenSprite, 0x400
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        move    $s0, $a0
        lui     $a0, %hi(SCRATCH)
        ori     $a0, $a0, %lo(SCRATCH)
        lui     $a1, %hi(GmScreenPacket)
        addiu   $a1, $a1, %lo(GmScreenPacket)
        jal     FlCopy
        li      $a2, 0x60
        lui     $t0, %hi(SCRATCH)
        ori     $t0, $t0, %lo(SCRATCH)
        lw      $t1, 0($s0)
        sw      $t1, 0x30($t0)          # RGBAQ
        lw      $t1, 4($s0)
        sw      $t1, 0x40($t0)          # XYZ2: the top left
        lw      $t1, 8($s0)
        sw      $t1, 0x50($t0)          # XYZ2: the bottom right
        move    $a0, $t0
        jal     GmHudKick
        li      $a1, 6
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmScreenSprite

# The screens in turn, then a blank to show them.
FUNCTION GmScreens, 0x800
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lui     $t0, 0x002A
        li      $t1, 1
        sw      $t1, 0x4000($t0)
        lui     $t1, 0x4180             # the reticle's point: (16, -8)
        sw      $t1, 0x4010($t0)
        lui     $t1, 0xC100
        jal     GmVsHud
        sw      $t1, 0x4014($t0)
        jal     GmTargetReticles
        nop
        jal     GmReticleSprites
        nop
        jal     GmDialogueText          # the message box's frame (0x199098)
        nop
        jal     GmDialogueFrame         # and its text (0x198D80)
        nop
        jal     GmPauseDraw
        nop
        jal     GmTitleScreen
        nop
        jal     GmSplash
        nop
        lui     $t0, 0x002A
        jal     GmBlank
        sw      $zero, 0x4000($t0)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END GmScreens

# One flat sprite: A+D, XYOFFSET (1728, 1936), PRIM sprite, RGBAQ and two XYZ2 (patched).
DATA GmScreenPacket, 0xA00
        .word   0x00008005, 0x10000000, 0x0000000E, 0   # NLOOP 5, EOP, NREG 1: A+D
        .word   1728 * 16, 1936 * 16, 0x18, 0           # XYOFFSET_1
        .word   6, 0, 0x00, 0                           # PRIM: sprite
        .word   0, 0x3F800000, 0x01, 0                  # RGBAQ
        .word   0, 0, 0x05, 0                           # XYZ2
        .word   0, 0, 0x05, 0                           # XYZ2
END GmScreenPacket

# A box in field pixels (whole multiples of 16) as its colour and two corners in primitive
# coordinates.
        .macro  BOX x0, y0, x1, y1, colour
        .word   \colour
        .word   ((1728 + \x0) * 16) | (((1936 + \y0) * 16) << 16)
        .word   ((1728 + \x1) * 16) | (((1936 + \y1) * 16) << 16)
        .word   0
        .endm

DATA GmScreenBoxes, 0xA80
        BOX     256, 224, 384, 272, 0x80C0C0C0          # 0 the pause menu: grey
        BOX     256, 176, 384, 208, 0x8000C0C0          # 1 the title menu: yellow
        BOX     160, 96, 480, 160, 0x80C000C0           # 2 the title screen: magenta
        BOX     32, 32, 96, 48, 0x8000C000              # 3 AP: green
        BOX     240, 32, 304, 96, 0x80C0C000            # 4 the VS radar: cyan
        BOX     16, 64, 80, 80, 0x800000C0              # 5 the VS AP: red
        BOX     304, 288, 336, 320, 0x800080FF          # 6 the reticle sprites: orange
        BOX     224, 368, 416, 384, 0x80FFFFFF          # 7 the message text: white
        BOX     208, 352, 432, 400, 0x80400000          # 8 the message frame: dark blue
        BOX     64, 288, 192, 336, 0x80008040           # 9 the splash: olive
END GmScreenBoxes

# The 3D lock-on reticle sprites.
FUNCTION GmReticleSprites, 0xC30
        SCREEN_SPRITE_TAIL 6
END GmReticleSprites

        CODE_SECTION game.19E000

# The splash and loading screens.
FUNCTION GmSplash, 0xDE0
        SCREEN_SPRITE_TAIL 9
END GmSplash
