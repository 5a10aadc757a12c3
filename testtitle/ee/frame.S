# Frame loop range: a game's frame, about three seconds of it. FlPadOpen opens pad port 0 through
# padman at the very start of the boot, before the other ranges run. FlDemo, run by StRunAll after
# the other ranges, loads the VU1 microprogram (frame_vu1.vsm) with the double buffer (BASE,
# OFFSET) and the GIF tag, starts the disc sound stream STREAM.STR through the sound driver, and
# then once a vertical blank for 180 frames: reads the pad (the left stick and the d-pad move the
# object, cross changes its colours), clears the buffer that is not shown and draws a sprite moving
# by 4 pixels a frame into it through PATH3 (a GIF chain), draws the mesh, a Gouraud strip of three
# quads turned by 2 pi / 128 a frame, through a VIF1 chain (UNPACK the matrix, the colours and the
# vertices, MSCAL) whose microprogram transforms it and kicks it through PATH1, then shows that
# buffer (DISPFB1); it polls the stream until it ends.
# The translations in testtitle/frame_functions.cpp use the same addresses (0x01040000 + offset).
#
# Data at 0x01050000: +0x000 the pad area (two halves of 0x80), +0x120 the stream's open reply,
# +0x124 the loop frame at which the stream ended, +0x128 the SIF log's length, +0x12C the search
# reply, +0x130 padman's reply, +0x134 FlPadOpen's handler id, +0x200 the driver's request, +0x300 the search result (the
# stream's sector), +0x400 the VIF1 chain (from FlVifChain, the matrix at +0x420), +0x500 the GIF
# chain (from FlGifChain), +0x1000 a word per frame: buttons, left stick X << 16, Y << 24.

#include "title.inc"
#include "frame_data.inc"

        .set    DATA_BASE, 0x01050000
        .set    FRAMES, 180
        .set    STREAM_CORE, 1
        .set    STREAM_BUFFER, 0x4000

        CODE_SECTION frame

# A call of the sound driver: procedure \procedure with \size bytes of the request at +0x200.
        .macro  DRIVER procedure, size
        li      $a0, 0x1010
        li      $a1, \procedure
        addiu   $a2, $s0, 0x200
        jal     SoCall
        li      $a3, \size
        .endm

# v0 = 0 when every check of the loop passed, else 0x80000: VU1's result for the first vertex on
# the fourth frame, the count of packets VU1 kicked, and where the sound driver answers, the
# stream's open and play replies and its end.
FUNCTION FlDemo, 0x000
        addiu   $sp, $sp, -64
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        sd      $s1, 16($sp)
        sd      $s2, 24($sp)
        sd      $s3, 32($sp)
        sd      $s4, 40($sp)
        sd      $s5, 48($sp)
        lui     $s0, 0x0105
        move    $s4, $zero
        # The chains, copied where the loop patches them.
        addiu   $a0, $s0, 0x400
        lui     $a1, %hi(FlVifChain)
        addiu   $a1, $a1, %lo(FlVifChain)
        jal     FlCopy
        li      $a2, 0xD0
        addiu   $a0, $s0, 0x500
        lui     $a1, %hi(FlGifChain)
        addiu   $a1, $a1, %lo(FlGifChain)
        jal     FlCopy
        li      $a2, 0x130
        # The microprogram, BASE and OFFSET, the tag and the kick count, in one VIF1 transfer.
        lui     $a0, 0x1000
        ori     $a0, $a0, 0x9000
        lui     $t1, %hi(FlVifSetup)
        addiu   $t1, $t1, %lo(FlVifSetup)
        sw      $t1, 0x10($a0)
        li      $t1, 16                 # FlVifSetup's quadwords
        sw      $t1, 0x20($a0)
        jal     FlStart
        li      $a1, 0x101
        # The stream, where the driver answered its initialisation.
        lui     $t0, 0x001F
        ori     $t0, $t0, 0x8020
        lw      $t0, 0($t0)
        beq     $t0, $zero, 1f
        move    $s5, $zero
        lui     $t0, 0x001C             # the search's SIF packets leave no trace in the SIF log
        lw      $t1, 0($t0)
        sw      $t1, 0x128($s0)
        lui     $a0, %hi(FlSearchStep)
        jal     SvStep
        addiu   $a0, $a0, %lo(FlSearchStep)
        lw      $t1, 0x128($s0)
        lui     $t0, 0x001C
        sw      $t1, 0($t0)
        sw      $zero, 0x200($s0)       # open: core, sector, buffer size
        li      $t1, STREAM_CORE
        sw      $t1, 0x204($s0)
        lw      $t1, 0x300($s0)
        sw      $t1, 0x208($s0)
        li      $t1, STREAM_BUFFER
        sw      $t1, 0x20C($s0)
        DRIVER  0x30C0, 16
        sw      $v0, 0x120($s0)
        or      $s4, $s4, $v0
        li      $s5, 8                  # two polls read the header and fill the buffer
2:      DRIVER  0x30B0, 8
        bne     $v0, $zero, 3f
        addiu   $s5, $s5, -1
        bgtz    $s5, 2b
        nop
3:      sw      $zero, 0x208($s0)       # play once
        DRIVER  0x3020, 12
        or      $s4, $s4, $v0
        li      $s5, 1
1:      # The object starts at the middle of the screen, once the pad has had 160 refreshes.
        li      $s2, 320
        li      $s3, 224
        move    $s1, $zero
4:      lw      $t0, 0x58($s0)          # the two halves' counters: n and n - 1
        lw      $t1, 0xD8($s0)
        addu    $t0, $t0, $t1
        sltiu   $t0, $t0, 319
        sltiu   $t1, $s1, 200           # 200 blanks at most, where no pad is refreshed
        and     $t0, $t0, $t1
        beq     $t0, $zero, 5f
        nop
        jal     StWaitBlanks
        li      $a0, 1
        b       4b
        addiu   $s1, $s1, 1
5:      move    $s1, $zero
6:      jal     StWaitBlanks
        li      $a0, 1
        # Draw into the buffer that is not shown (FBP 0 on even frames, 0x100 on odd ones).
        andi    $t0, $s1, 1
        sll     $t0, $t0, 8
        lui     $t1, 0x000A
        or      $t1, $t1, $t0
        sw      $t1, 0x520($s0)         # FRAME_1
        # The pad: the newer half, when the pad is there.
        lw      $t0, 0x58($s0)
        lw      $t1, 0xD8($s0)
        sltu    $t2, $t0, $t1
        sll     $t2, $t2, 7
        addu    $t2, $t2, $s0
        lbu     $t3, 0x70($t2)
        ori     $t4, $zero, 0xFFFF
        li      $t5, 0x80
        li      $t6, 0x80
        xori    $t3, $t3, 6
        bne     $t3, $zero, 7f
        nop
        lbu     $t4, 2($t2)
        lbu     $t7, 3($t2)
        sll     $t7, $t7, 8
        or      $t4, $t4, $t7
        lbu     $t5, 6($t2)
        lbu     $t6, 7($t2)
7:      sll     $t7, $t5, 16
        or      $t7, $t7, $t4
        sll     $t8, $t6, 24
        or      $t7, $t7, $t8
        sll     $t8, $s1, 2
        addu    $t8, $t8, $s0
        sw      $t7, 0x1000($t8)
        # The left stick moves the object by -4 to 3 pixels a frame, the d-pad by 2.
        srl     $t5, $t5, 5
        addiu   $t5, $t5, -4
        addu    $s2, $s2, $t5
        srl     $t6, $t6, 5
        addiu   $t6, $t6, -4
        addu    $s3, $s3, $t6
        srl     $t7, $t4, 5             # right
        andi    $t7, $t7, 1
        xori    $t7, $t7, 1
        sll     $t7, $t7, 1
        addu    $s2, $s2, $t7
        srl     $t7, $t4, 7             # left
        andi    $t7, $t7, 1
        xori    $t7, $t7, 1
        sll     $t7, $t7, 1
        subu    $s2, $s2, $t7
        srl     $t7, $t4, 4             # up
        andi    $t7, $t7, 1
        xori    $t7, $t7, 1
        sll     $t7, $t7, 1
        subu    $s3, $s3, $t7
        srl     $t7, $t4, 6             # down
        andi    $t7, $t7, 1
        xori    $t7, $t7, 1
        sll     $t7, $t7, 1
        addu    $s3, $s3, $t7
        # Kept on the screen: x 64-576, y 64-384.
        slti    $t7, $s2, 64
        li      $t8, 64
        movn    $s2, $t8, $t7
        slti    $t7, $s2, 577
        li      $t8, 576
        movz    $s2, $t8, $t7
        slti    $t7, $s3, 64
        li      $t8, 64
        movn    $s3, $t8, $t7
        slti    $t7, $s3, 385
        li      $t8, 384
        movz    $s3, $t8, $t7
        # Cross held: the second set of colours.
        srl     $t7, $t4, 14
        andi    $t7, $t7, 1
        lui     $t8, %hi(FlColoursA)
        addiu   $t8, $t8, %lo(FlColoursA)
        lui     $t9, %hi(FlColoursB)
        addiu   $t9, $t9, %lo(FlColoursB)
        movz    $t8, $t9, $t7
        sw      $t8, 0x474($s0)
        # The sprite: 32 x 32 at x 32 + 4 * (frame mod 128), y 392.
        andi    $t0, $s1, 127
        sll     $t0, $t0, 2
        addiu   $t0, $t0, 32
        sll     $t0, $t0, 4
        sw      $t0, 0x5F0($s0)         # X of its top left
        addiu   $t0, $t0, 0x200
        sw      $t0, 0x610($s0)         # X of its bottom right
        lui     $a0, 0x1000             # PATH3: the frame register, the clear and the sprite
        ori     $a0, $a0, 0xA000
        jal     FlChain
        addiu   $a1, $s0, 0x500
        # The matrix: the angle's rows, then the position.
        andi    $t0, $s1, 127
        sll     $t0, $t0, 3
        lui     $t1, %hi(FlSinCos)
        addiu   $t1, $t1, %lo(FlSinCos)
        addu    $t1, $t1, $t0
        lw      $t2, 0($t1)             # cos
        lw      $t3, 4($t1)             # sin
        sw      $t2, 0x420($s0)
        sw      $t3, 0x424($s0)
        lui     $t4, 0x8000
        xor     $t4, $t4, $t3
        sw      $t4, 0x430($s0)
        sw      $t2, 0x434($s0)
        sw      $s2, 0x450($s0)
        sw      $s3, 0x454($s0)
        lui     $a0, 0x1000             # PATH1: the mesh through VU1
        ori     $a0, $a0, 0x9000
        jal     FlChain
        addiu   $a1, $s0, 0x400
        # Drawn: show it, the other buffer being the next frame's to draw.
        andi    $t0, $s1, 1
        sll     $t0, $t0, 8
        ori     $t0, $t0, 0x1400
        lui     $t2, 0x1200
        sd      $t0, 0x70($t2)          # DISPFB1: FBP 0 or 0x100, FBW 10
        # On the fourth frame, VU1's first vertex (buffer 1, TOP 0x60, XYZ2 at TOP + 2).
        xori    $t0, $s1, 3
        bne     $t0, $zero, 8f
        lui     $t0, 0x1100
        ori     $t0, $t0, 0xC620
        lw      $t1, 0($t0)
        lw      $t2, 4($t0)
        lui     $t3, %hi(FlExpect)
        addiu   $t3, $t3, %lo(FlExpect)
        lw      $t4, 0($t3)
        lw      $t5, 4($t3)
        xor     $t1, $t1, $t4
        xor     $t2, $t2, $t5
        or      $t1, $t1, $t2
        sltu    $t1, $zero, $t1
        or      $s4, $s4, $t1
        # The stream, while it plays.
8:      li      $t0, 1
        bne     $s5, $t0, 9f
        nop
        DRIVER  0x3090, 8
        bne     $v0, $zero, 9f
        nop
        li      $s5, 2
        sw      $s1, 0x124($s0)
9:      addiu   $s1, $s1, 1
        slti    $t0, $s1, FRAMES
        bne     $t0, $zero, 6b
        nop
        # VU1 kicked one packet a frame.
        lui     $t0, 0x1100
        ori     $t0, $t0, 0xC050
        lw      $t1, 0($t0)
        xori    $t1, $t1, FRAMES
        sltu    $t1, $zero, $t1
        or      $s4, $s4, $t1
        # The stream has ended; closed.
        lui     $t0, 0x001F
        ori     $t0, $t0, 0x8020
        lw      $t0, 0($t0)
        beq     $t0, $zero, 10f
        xori    $t1, $s5, 2
        sltu    $t1, $zero, $t1
        or      $s4, $s4, $t1
        DRIVER  0x3030, 8
10:     sltu    $v0, $zero, $s4
        sll     $v0, $v0, 19
        ld      $s5, 48($sp)
        ld      $s4, 40($sp)
        ld      $s3, 32($sp)
        ld      $s2, 24($sp)
        ld      $s1, 16($sp)
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 64
END FlDemo

# Opens pad port 0, slot 0 with its pad area at 0x01050000 through padman (server 0x80000100,
# command 1), as a game does at its start: the SIF range's handler, semaphore and receive address
# for the call, then the handler and the semaphore taken away again.
FUNCTION FlPadOpen, 0x600
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        sd      $s0, 8($sp)
        lui     $s0, 0x001C
        li      $t1, 4
        sw      $t1, 0x24($s0)
        sw      $zero, 0x28($s0)
        addiu   $a0, $s0, 0x20
        SYS     64                      # CreateSema
        sw      $v0, 4($s0)
        li      $a0, 5
        lui     $a1, 0x0014
        ori     $a1, $a1, 0x00C0
        move    $a2, $zero
        move    $a3, $zero
        SYS     18                      # AddDmacHandler: SfSifHandler
        lui     $t0, 0x0105
        sw      $v0, 0x134($t0)
        li      $a0, 5
        SYS     22                      # _EnableDmac
        # The receive address, 20 bytes at +0x300 of the IOP services' data; no answer comes.
        lui     $t0, 0x001F
        li      $t1, 20
        sw      $t1, 0x300($t0)
        sw      $zero, 0x304($t0)
        lui     $t1, 0x8000
        sw      $t1, 0x308($t0)
        sw      $zero, 0x30C($t0)
        ori     $t1, $s0, 0x0800
        sw      $t1, 0x310($t0)
        ori     $t1, $t0, 0x0300
        sw      $t1, 0x200($t0)
        sw      $zero, 0x204($t0)
        li      $t1, 20
        sw      $t1, 0x208($t0)
        sw      $zero, 0x20C($t0)
        ori     $a0, $t0, 0x0200
        li      $a1, 1
        SYS     119                     # SifSetDma
        lui     $a0, %hi(FlPadStep)
        jal     SvStep
        addiu   $a0, $a0, %lo(FlPadStep)
        li      $a0, 5
        lui     $t0, 0x0105
        lw      $a1, 0x134($t0)
        SYS     19                      # RemoveDmacHandler
        lw      $a0, 4($s0)
        SYS     65                      # DeleteSema
        ld      $s0, 8($sp)
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END FlPadOpen

# Copies a2 bytes (a multiple of 4) from a1 to a0.
FUNCTION FlCopy, 0x700
1:      lw      $t0, 0($a1)
        sw      $t0, 0($a0)
        addiu   $a1, $a1, 4
        addiu   $a2, $a2, -4
        bgtz    $a2, 1b
        addiu   $a0, $a0, 4
        jr      $ra
        nop
END FlCopy

# Starts the DMA channel at a0 with CHCR a1 and waits until it ends (100000 reads at most).
FUNCTION FlStart, 0x740
        sw      $a1, 0($a0)
        li      $t2, 100000
1:      lw      $t1, 0($a0)
        andi    $t1, $t1, 0x100
        beq     $t1, $zero, 2f
        addiu   $t2, $t2, -1
        bne     $t2, $zero, 1b
        nop
2:      jr      $ra
        nop
END FlStart

# Runs the chain at a1 through the DMA channel at a0 (from memory, chain mode) to its end.
FUNCTION FlChain, 0x780
        sw      $zero, 0x20($a0)
        sw      $a1, 0x30($a0)
        j       FlStart
        li      $a1, 0x105
END FlChain

# The VIF1 chain of a frame (copied to +0x400): the matrix (patched), the colours through a ref
# (its address patched: FlColoursA or FlColoursB) and the vertices, unpacked into the double
# buffer at TOPS with every other quadword skipped, then MSCAL.
DATA FlVifChain, 0x800
        .word   0x10000006, 0, 0, 0                     # cnt 6
        .word   0x10000000, 0x01000101, 0, 0x6C040000   # FLUSHE, STCYCL 1 1, UNPACK V4-32 4 at 0
        .word   0x3F800000, 0, 0, 0                     # M0: cos, sin
        .word   0x80000000, 0x3F800000, 0, 0            # M1: -sin, cos
        .word   0, 0, 0, 0                              # M2
        .word   320, 224, 0, 0                          # M3: the position, as integers
        .word   0, 0, 0x01000102, 0x6E08C001            # STCYCL 2 1, UNPACK V4-8 8 at TOPS + 1
        .word   0x30000002, FlColoursA, 0, 0            # ref 2: the colours
        .word   0x10000001, 0, 0, 0                     # cnt 1
        .word   0, 0, 0, 0x68088002                     # UNPACK V3-32 8 at TOPS + 2
        .word   0x30000006, FlVertices, 0, 0            # ref 6: the vertices
        .word   0x70000001, 0, 0, 0                     # end 1
        .word   0, 0, 0, 0x14000100                     # MSCAL 0x100 (byte address 0x800)
END FlVifChain

# The GIF chain of a frame (copied to +0x500): an A+D packet of 11 registers, the frame register
# (patched: FBP 0 or 0x100), the drawing state and a sprite clearing the whole buffer, then the
# moving sprite as a PACKED packet of its own (its X patched), as a game's sprite code sends it.
DATA FlGifChain, 0x900
        .word   0x10000011, 0, 0, 0                     # cnt 17
        .word   0x0000000B, 0x10000000, 0x0000000E, 0   # NLOOP 11, NREG 1: A+D
        .word   0x000A0000, 0, 0x4C, 0                  # FRAME_1: FBW 10, PSMCT32
        .word   0x027F0000, 0x01BF0000, 0x40, 0         # SCISSOR_1: 0-639, 0-447
        .word   0, 0, 0x18, 0                           # XYOFFSET_1: 0, 0
        .word   0x00030000, 0, 0x47, 0                  # TEST_1: depth test on, always passes
        .word   0, 1, 0x4E, 0                           # ZBUF_1: depth writes masked
        .word   0, 0, 0x45, 0                           # DTHE: no dithering
        .word   1, 0, 0x1A, 0                           # PRMODECONT
        .word   6, 0, 0x00, 0                           # PRIM: sprite
        .word   0x80402010, 0x3F800000, 0x01, 0         # RGBAQ: the background
        .word   0, 0, 0x05, 0                           # XYZ2 (0, 0)
        .word   0x1C002800, 0, 0x05, 0                  # XYZ2 (640, 448)
        .word   0x00008002, 0x20034000, 0x00000051, 0   # NLOOP 2, EOP, PRIM sprite; RGBAQ, XYZ2
        .word   0xE0, 0xE0, 0x40, 0x80                  # RGBAQ
        .word   0, 392 * 16, 0, 0                       # XYZ2: its top left
        .word   0xE0, 0xE0, 0x40, 0x80                  # RGBAQ
        .word   0, 424 * 16, 0, 0                       # XYZ2: its bottom right
        .word   0x70000000, 0, 0, 0                     # end
END FlGifChain

# The mesh's vertex colours (R, G, B, A bytes) with cross released, then held.
DATA FlColoursA, 0xA80
        .byte   0xFF, 0x20, 0x20, 0x80, 0xFF, 0xA0, 0x20, 0x80
        .byte   0xA0, 0xFF, 0x20, 0x80, 0x20, 0xFF, 0x40, 0x80
        .byte   0x20, 0xFF, 0xC0, 0x80, 0x20, 0x80, 0xFF, 0x80
        .byte   0x80, 0x20, 0xFF, 0x80, 0xFF, 0x20, 0xC0, 0x80
END FlColoursA

DATA FlColoursB, 0xAC0
        .byte   0xFF, 0xFF, 0xFF, 0x80, 0xC0, 0xC0, 0xC0, 0x80
        .byte   0x80, 0x80, 0x80, 0x80, 0x40, 0x40, 0x40, 0x80
        .byte   0xFF, 0xFF, 0xFF, 0x80, 0xC0, 0xC0, 0xC0, 0x80
        .byte   0x80, 0x80, 0x80, 0x80, 0x40, 0x40, 0x40, 0x80
END FlColoursB

# The strip's vertices (x, y, z), around the object's position.
DATA FlVertices, 0xB00
        .float  -60.0, -25.0, 0.0, -60.0, 25.0, 0.0, -20.0, -25.0, 0.0, -20.0, 25.0, 0.0
        .float  20.0, -25.0, 0.0, 20.0, 25.0, 0.0, 60.0, -25.0, 0.0, 60.0, 25.0, 0.0
END FlVertices

# VU1's XYZ2 words for the first vertex on the fourth frame (make_frame_data.py).
DATA FlExpect, 0xB80
        FRAME_EXPECT
END FlExpect

# The IOP services' steps (SvStep): the stream file's search, and padman's open.
DATA FlSearchStep, 0xC00
        .word   0x80000597, 0, FlSearchRequest, 296, -1, 0, DATA_BASE + 0x12C, 0
END FlSearchStep

DATA FlSearchRequest, 0xC40
        .space  36
        .asciz  "\\DATA\\STREAM.STR;1"
        .org    0xC40 + 292
        .word   DATA_BASE + 0x300
END FlSearchRequest

DATA FlPadStep, 0xD80
        .word   0x80000100, 1, FlPadRequest, 20, -1, 0, DATA_BASE + 0x130, 0
END FlPadStep

# Command 1 (open), port 0, slot 0, the pad area.
DATA FlPadRequest, 0xDC0
        .word   1, 0, 0, 0, DATA_BASE
END FlPadRequest

# The mesh's angle, cos and sin for each of 128 steps (make_frame_data.py).
DATA FlSinCos, 0x1000
        FRAME_SINCOS
END FlSinCos

# To VU1 once: the microprogram at 0x800, BASE 0x20 and OFFSET 0x40 (buffers at 0x20 and
# 0x60), then the GIF tag (PACKED, NLOOP 8, EOP, PRIM 0x0C: a Gouraud triangle strip; RGBAQ and
# XYZ2) at 4 and a zero kick count at 5.
DATA FlVifSetup, 0x1400
        .word   0x4A000100 | (((FlVu1ProgramEnd - FlVu1Program) / 8) << 16)
FlVu1Program:
        .incbin "frame_vu1.bin"
FlVu1ProgramEnd:
        .word   0x03000020, 0x02000040, 0x01000101      # BASE, OFFSET, STCYCL 1 1
        .balign 16
        .word   0, 0, 0, 0x6C020004                     # UNPACK V4-32 2 at 4
        .word   0x00008008, 0x20064000, 0x00000051, 0   # the tag
        .word   0, 0, 0, 0                              # the kick count
        .org    0x1400 + 256                            # 16 quadwords, no more
END FlVifSetup

        BSS_SECTION frame
        .space  0x1400
