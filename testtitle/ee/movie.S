# Movie range: plays a short PSS movie (MvMovie, from make_movie_data.py) the way a game's movie
# player does, through the title's own sceMpeg routines, which the host answers by their names
# when native video is on. The hand-written translation in testtitle/movie_functions.cpp uses the
# same addresses (0x01000000 + offset). The range lies outside the code segment of the other
# ranges, in a loaded segment of its own; its buffers are at 0x01010000 (NOLOAD).

#include "title.inc"
#include "movie_data.inc"

        CODE_SECTION movie

# Buffers at 0x01010000: +0 the sceMpeg handle record (+0 width, +4 height, +8 pictures), +0x100
# the work area (0x400 bytes), +0x800 the stream callback's checksum and +0x804 its byte count,
# +0x1000 the picture buffer (70 macroblocks of 1024 bytes).
# v0 = 0 when the record and the private data match MvFigures, else 0x10000.
FUNCTION MvDemo, 0x000
        addiu   $sp, $sp, -32
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        sd      $s1, 16($sp)
        lui     $s0, 0x0101
        sw      $zero, 0x800($s0)
        jal     sceMpegInit
        sw      $zero, 0x804($s0)
        move    $a0, $s0
        addiu   $a1, $s0, 0x100
        jal     sceMpegCreate
        li      $a2, 0x400
        move    $a0, $s0
        li      $a1, 2                  # the stream type
        move    $a2, $zero              # channel 0
        lui     $a3, %hi(MvStrCallback)
        addiu   $a3, $a3, %lo(MvStrCallback)
        jal     sceMpegAddStrCallback
        move    $t0, $zero              # the callback's data word
        move    $a0, $s0
        lui     $a1, %hi(MvMovie)
        addiu   $a1, $a1, %lo(MvMovie)
        lui     $t0, %hi(MvFigures)
        jal     sceMpegDemuxPss         # the whole movie at once
        lw      $a2, %lo(MvFigures)($t0)
        li      $s1, 64                 # at most this many calls
        # As a game plays a movie: a picture a frame, and when a call gives none, the end mark.
1:      beq     $s1, $zero, 2f
        addiu   $s1, $s1, -1
        lw      $t0, 8($s0)
        sw      $t0, 24($sp)            # the pictures before the call
        move    $a0, $s0
        addiu   $a1, $s0, 0x1000
        jal     sceMpegGetPicture
        li      $a2, 70
        lw      $t0, 8($s0)
        lw      $t1, 24($sp)
        bne     $t0, $t1, 3f
        nop
        jal     sceMpegIsEnd
        move    $a0, $s0
        bnez    $v0, 2f
        nop
        b       1b
        nop
3:      jal     StWaitBlanks            # shown for one frame
        li      $a0, 1
        b       1b
        nop
2:      jal     sceMpegDelete
        move    $a0, $s0
        lui     $t0, %hi(MvFigures)
        addiu   $t0, $t0, %lo(MvFigures)
        lw      $t1, 8($s0)             # pictures
        lw      $t2, 4($t0)
        xor     $t3, $t1, $t2
        lw      $t1, 0($s0)             # width
        lw      $t2, 8($t0)
        xor     $t1, $t1, $t2
        or      $t3, $t3, $t1
        lw      $t1, 4($s0)             # height
        lw      $t2, 12($t0)
        xor     $t1, $t1, $t2
        or      $t3, $t3, $t1
        lw      $t1, 0x800($s0)         # the private data's checksum
        lw      $t2, 16($t0)
        xor     $t1, $t1, $t2
        or      $t3, $t3, $t1
        lw      $t1, 0x804($s0)         # and length
        lw      $t2, 20($t0)
        xor     $t1, $t1, $t2
        or      $t3, $t3, $t1
        beq     $t3, $zero, 4f
        move    $v0, $zero
        lui     $v0, 0x0001
4:      ld      $s1, 16($sp)
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 32
END MvDemo

# The stream callback: a1 is the record (+8 the data, +12 its length); folds the bytes into the
# checksum at 0x01010800 (h = h * 33 ^ byte) and counts them.
FUNCTION MvStrCallback, 0x200
        lw      $t0, 8($a1)
        lw      $t1, 12($a1)
        lui     $t2, 0x0101
        lw      $t3, 0x800($t2)
        lw      $t4, 0x804($t2)
        addu    $t4, $t4, $t1
        sw      $t4, 0x804($t2)
1:      beq     $t1, $zero, 2f
        nop
        lbu     $t5, 0($t0)
        sll     $t6, $t3, 5
        addu    $t3, $t6, $t3
        xor     $t3, $t3, $t5
        addiu   $t0, $t0, 1
        b       1b
        addiu   $t1, $t1, -1
2:      sw      $t3, 0x800($t2)
        jr      $ra
        li      $v0, 1
END MvStrCallback

# The title's own sceMpeg routines. They decode nothing (the movie ends at once, with no picture),
# but sceMpegDemuxPss hands the private data of the registered channel to the stream callback.
# Their state is in the handle record: +12 the channel, +56 the work area, +60 the callback.
FUNCTION sceMpegInit, 0x280
        jr      $ra
        move    $v0, $zero
END sceMpegInit

FUNCTION sceMpegCreate, 0x2C0
        sw      $zero, 0($a0)
        sw      $zero, 4($a0)
        sw      $zero, 8($a0)
        sw      $a1, 56($a0)
        sw      $zero, 60($a0)
        jr      $ra
        move    $v0, $a0
END sceMpegCreate

FUNCTION sceMpegDelete, 0x300
        jr      $ra
        move    $v0, $zero
END sceMpegDelete

FUNCTION sceMpegAddStrCallback, 0x340
        sw      $a2, 12($a0)
        sw      $a3, 60($a0)
        jr      $ra
        move    $v0, $zero
END sceMpegAddStrCallback

FUNCTION sceMpegGetPicture, 0x3C0
        jr      $ra
        move    $v0, $zero
END sceMpegGetPicture

FUNCTION sceMpegIsEnd, 0x400
        jr      $ra
        li      $v0, 1
END sceMpegIsEnd

# a0 the handle, a1 the data, a2 its size: walks MPEG-2 packs and packets to the size or the
# program end code; a private stream 1 packet of the registered channel goes to the callback
# (a0 the handle, a1 the work area holding +8 the data after the 4-byte sub-header, +12 its
# length). Answers a2.
FUNCTION sceMpegDemuxPss, 0x440
        addiu   $sp, $sp, -48
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        sd      $s1, 16($sp)
        sd      $s2, 24($sp)
        sw      $a2, 32($sp)
        move    $s0, $a0
        move    $s1, $a1
        addu    $s2, $a1, $a2
1:      addiu   $t0, $s1, 6             # a start code and a length
        sltu    $t0, $s2, $t0
        bnez    $t0, 4f
        lbu     $t2, 3($s1)
        li      $t3, 0xB9
        beq     $t2, $t3, 4f
        li      $t3, 0xBA
        bne     $t2, $t3, 2f
        lbu     $t4, 4($s1)
        lbu     $t4, 13($s1)            # a pack header: 14 bytes and its stuffing
        andi    $t4, $t4, 7
        addiu   $t4, $t4, 14
        b       1b
        addu    $s1, $s1, $t4
2:      lbu     $t5, 5($s1)
        sll     $t4, $t4, 8
        or      $t4, $t4, $t5           # the packet's length
        li      $t3, 0xBD
        bne     $t2, $t3, 3f
        addiu   $t7, $s1, 6
        addu    $t7, $t7, $t4           # the packet's end
        lbu     $t5, 8($s1)
        addiu   $t6, $s1, 9
        addu    $t6, $t6, $t5           # the sub-stream id
        lbu     $t8, 0($t6)
        andi    $t8, $t8, 0x0F
        lw      $t9, 12($s0)
        bne     $t8, $t9, 3f
        addiu   $t6, $t6, 4
        subu    $t7, $t7, $t6
        blez    $t7, 3f
        lw      $t8, 56($s0)
        sw      $t6, 8($t8)
        sw      $t7, 12($t8)
        addiu   $s1, $s1, 6
        addu    $s1, $s1, $t4
        move    $a0, $s0
        move    $a1, $t8
        lw      $t9, 60($s0)
        jalr    $t9
        move    $a2, $zero
        b       1b
        nop
3:      addiu   $s1, $s1, 6
        b       1b
        addu    $s1, $s1, $t4
4:      lw      $v0, 32($sp)
        ld      $s2, 24($sp)
        ld      $s1, 16($sp)
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 48
END sceMpegDemuxPss

# The movie's size, pictures, width and height, then the channel-0 private data's checksum and
# length.
DATA MvFigures, 0xF00
        MOVIE_FIGURES
END MvFigures

DATA MvMovie, 0x1000
        MOVIE_STREAM
END MvMovie

        BSS_SECTION movie
        .globl  MvBuffers
        .type   MvBuffers, @object
MvBuffers:
        .space  0x13000
        .size   MvBuffers, . - MvBuffers
