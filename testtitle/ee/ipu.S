# IPU range: converts two RAW8 macroblocks with CSC and decodes one prepared intra macroblock
# with SETIQ and BDEC, the input through IPU_TO (channel 4) and the output through IPU_FROM
# (channel 3) into RAM, with DMA-end handlers on both channels; then compares checksums of the two
# outputs with those the build computed with the Python reference (IpFigures, from ipu_data.inc
# that make_ipu_data.py makes). The hand-written translation in testtitle/ipu_functions.cpp uses the same
# addresses (0x0015C000 + offset).

#include "title.inc"
#include "ipu_data.inc"

        CODE_SECTION ipu

# Buffers at 0x001D8000: +0 the CSC output (2048 bytes), +0x800 the BDEC output (768 bytes),
# +0xF00 and +0xF04 the IPU_FROM and IPU_TO handlers' counts, +0xF08 and +0xF0C their ids.
# v0 = 0 when both checksums match and each handler ran twice, else 0x4000.
FUNCTION IpDemo, 0x000
        addiu   $sp, $sp, -16
        sd      $ra, 0($sp)
        lui     $t8, 0x001E
        addiu   $t8, $t8, -0x8000
        sw      $zero, 0xF00($t8)
        sw      $zero, 0xF04($t8)
        li      $a0, 3                  # IPU_FROM's DMA-end handler
        lui     $a1, %hi(IpFromHandler)
        addiu   $a1, $a1, %lo(IpFromHandler)
        move    $a2, $zero
        move    $a3, $zero
        SYS     18                      # AddDmacHandler
        sw      $v0, 0xF08($t8)
        li      $a0, 4                  # IPU_TO's
        lui     $a1, %hi(IpToHandler)
        addiu   $a1, $a1, %lo(IpToHandler)
        move    $a2, $zero
        move    $a3, $zero
        SYS     18
        sw      $v0, 0xF0C($t8)
        li      $a0, 3
        SYS     22                      # _EnableDmac
        li      $a0, 4
        SYS     22
        move    $t3, $zero              # what went wrong
        lui     $t0, 0x1000             # IPU_CMD
        ori     $t0, $t0, 0x2000
        lui     $t1, 0x1000             # D3 (IPU_FROM); D4 (IPU_TO) at +0x400
        ori     $t1, $t1, 0xB000
        sw      $zero, 0($t0)           # BCLR
        lui     $t2, 0x0100             # IPU_CTRL: MPEG-2, intra pictures
        sw      $t2, 0x10($t0)
        lui     $t7, %hi(IpFigures)
        addiu   $t7, $t7, %lo(IpFigures)
        lw      $t2, 0($t7)             # SETTH with the build's thresholds
        sw      $t2, 0($t0)
        # CSC: two macroblocks, RGB32.
        sw      $t8, 0x10($t1)          # D3_MADR
        li      $t2, 128
        sw      $t2, 0x20($t1)          # D3_QWC
        li      $t2, 0x100
        sw      $t2, 0($t1)             # D3_CHCR: STR
        lui     $t2, 0x7000
        ori     $t2, $t2, 2
        sw      $t2, 0($t0)             # CSC, MBC 2
        lui     $t2, %hi(IpRaw8)
        addiu   $t2, $t2, %lo(IpRaw8)
        sw      $t2, 0x410($t1)         # D4_MADR
        li      $t2, 48
        sw      $t2, 0x420($t1)         # D4_QWC
        li      $t2, 0x101
        sw      $t2, 0x400($t1)         # D4_CHCR: from memory, normal, STR
1:      ld      $t2, 0($t0)             # until BUSY clears
        bltz    $t2, 1b
        nop
2:      lw      $t2, 0($t1)             # until IPU_FROM has moved it all
        andi    $t2, $t2, 0x100
        bnez    $t2, 2b
        nop
        jal     IpWaitEnds              # each channel's handler once
        li      $a0, 1
        or      $t3, $t3, $v0
        # SETIQ, then BDEC of one intra macroblock.
        lui     $t2, 0x5000
        sw      $t2, 0($t0)             # SETIQ, intra matrix
        lui     $t2, %hi(IpBdecInput)
        addiu   $t2, $t2, %lo(IpBdecInput)
        sw      $t2, 0x410($t1)
        lw      $t2, 4($t7)             # the BDEC input's quadwords
        sw      $t2, 0x420($t1)
        li      $t2, 0x101
        sw      $t2, 0x400($t1)
3:      ld      $t2, 0($t0)
        bltz    $t2, 3b
        nop
        addiu   $t2, $t8, 0x800
        sw      $t2, 0x10($t1)
        li      $t2, 48
        sw      $t2, 0x20($t1)
        li      $t2, 0x100
        sw      $t2, 0($t1)
        lui     $t2, 0x2C01
        sw      $t2, 0($t0)             # BDEC: MBI, DCR, QSC 1
4:      ld      $t2, 0($t0)
        bltz    $t2, 4b
        nop
5:      lw      $t2, 0($t1)
        andi    $t2, $t2, 0x100
        bnez    $t2, 5b
        nop
        # The checksums: h = (h * 33) ^ word.
        move    $t4, $t8
        li      $t5, 512
        jal     IpChecksum
        nop
        lui     $t7, %hi(IpFigures)
        addiu   $t7, $t7, %lo(IpFigures)
        lw      $t7, 8($t7)
        xor     $t7, $t6, $t7
        or      $t3, $t3, $t7
        addiu   $t4, $t8, 0x800
        li      $t5, 192
        jal     IpChecksum
        nop
        lui     $t7, %hi(IpFigures)
        addiu   $t7, $t7, %lo(IpFigures)
        lw      $t7, 12($t7)
        xor     $t7, $t6, $t7
        or      $t3, $t3, $t7
        jal     IpWaitEnds              # and each twice
        li      $a0, 2
        or      $t3, $t3, $v0
        li      $a0, 3
        lw      $a1, 0xF08($t8)
        SYS     19                      # RemoveDmacHandler
        li      $a0, 4
        lw      $a1, 0xF0C($t8)
        SYS     19
        sltu    $v0, $zero, $t3
        sll     $v0, $v0, 14
        ld      $ra, 0($sp)
        jr      $ra
        addiu   $sp, $sp, 16
END IpDemo

# t6 = the checksum of t5 words from t4 on (t4, t5, t7 and t9 are used up).
FUNCTION IpChecksum, 0x280
        move    $t6, $zero
1:      lw      $t7, 0($t4)
        sll     $t9, $t6, 5
        addu    $t6, $t9, $t6
        xor     $t6, $t6, $t7
        addiu   $t5, $t5, -1
        bgtz    $t5, 1b
        addiu   $t4, $t4, 4
        jr      $ra
        nop
END IpChecksum

# v0 = 0 once both handlers' counts equal a0; they run when the interrupts are delivered, at a
# back edge at the latest. Gives up after 1000 polls. t8 is IpDemo's buffer base.
FUNCTION IpWaitEnds, 0x2C0
        li      $t2, 1000
1:      lw      $t4, 0xF00($t8)
        lw      $t5, 0xF04($t8)
        xor     $t4, $t4, $a0
        xor     $t5, $t5, $a0
        or      $v0, $t4, $t5
        beqz    $v0, 2f
        addiu   $t2, $t2, -1
        bnez    $t2, 1b
        nop
2:      jr      $ra
        nop
END IpWaitEnds

# IPU_FROM's DMA-end handler: counts its calls.
FUNCTION IpFromHandler, 0x300
        lui     $t0, 0x001E
        lw      $t1, -0x7100($t0)
        addiu   $t1, $t1, 1
        sw      $t1, -0x7100($t0)
        jr      $ra
        move    $v0, $zero
END IpFromHandler

# IPU_TO's DMA-end handler: counts its calls.
FUNCTION IpToHandler, 0x340
        lui     $t0, 0x001E
        lw      $t1, -0x70FC($t0)
        addiu   $t1, $t1, 1
        sw      $t1, -0x70FC($t0)
        jr      $ra
        move    $v0, $zero
END IpToHandler

        .balign 16
DATA IpRaw8, 0x400
        IP_RAW8
END IpRaw8

DATA IpBdecInput, 0xA00
        IP_BDEC_INPUT
END IpBdecInput

# The SETTH command, the BDEC input's quadword count and the two checksums.
DATA IpFigures, 0xF00
        IP_FIGURES
END IpFigures
