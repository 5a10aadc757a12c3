# DMA range: sends the VIF range's stream (VifTitleStream) to VU1 through a VIF1 DMA chain of
# cnt, call, ref, ret, ref and end tags, then checks the channel's registers and the result the
# microprogram stored in VU1 data memory; holds a GIF chain under MSKPATH3 sent through the VIF1
# FIFO, polling GIF_STAT; and moves two quadwords through SPR_TO and SPR_FROM. The hand-written translation in
# testtitle/dma_functions.cpp uses the same addresses (0x00158000 + offset).

#include "title.inc"

        CODE_SECTION dma

# v0 = 0 when D1_CHCR, D1_TADR, D1_ASR0, VU1's two result words, GIF_STAT through the PATH3 mask
# and the scratchpad round trip read as expected, else 0x2000.
FUNCTION DmDemo, 0x000
        lui     $t0, 0x001D             # DmHandler's count
        sw      $zero, 0x100($t0)
        li      $a0, 1                  # a DMA-end handler on the VIF1 channel
        lui     $a1, %hi(DmHandler)
        addiu   $a1, $a1, %lo(DmHandler)
        move    $a2, $zero
        move    $a3, $zero
        SYS     18                      # AddDmacHandler
        lui     $t0, 0x001D
        sw      $v0, 0x104($t0)         # its id
        li      $a0, 1
        SYS     22                      # _EnableDmac
        lui     $t0, 0x1000             # the VIF1 channel
        ori     $t0, $t0, 0x9000
        sw      $zero, 0x20($t0)        # D1_QWC: nothing pending
        lui     $t1, %hi(DmChain)
        addiu   $t1, $t1, %lo(DmChain)
        sw      $t1, 0x30($t0)          # D1_TADR
        li      $t1, 0x105              # from memory, chain mode, STR
        sw      $t1, 0($t0)
        lw      $t1, 0($t0)             # STR clear, the end tag's ID in the upper half
        lui     $t2, 0x7000
        ori     $t2, $t2, 0x0005
        xor     $t3, $t1, $t2
        lw      $t1, 0x30($t0)          # TADR stays at the end tag
        lui     $t2, %hi(DmChain + 0x30)
        addiu   $t2, $t2, %lo(DmChain + 0x30)
        xor     $t1, $t1, $t2
        or      $t3, $t3, $t1
        lw      $t1, 0x40($t0)          # ASR0: the call's return address
        lui     $t2, %hi(DmChain + 0x20)
        addiu   $t2, $t2, %lo(DmChain + 0x20)
        xor     $t1, $t1, $t2
        or      $t3, $t3, $t1
        lui     $t0, 0x1100             # VU1 data memory, quadword 0x23
        ori     $t0, $t0, 0xC230
        lw      $t1, 0($t0)             # x: 1 * 0.5 + 10
        lui     $t2, 0x4128
        xor     $t1, $t1, $t2
        or      $t3, $t3, $t1
        lw      $t1, 12($t0)            # w: 4 * 10 + 1
        lui     $t2, 0x4224
        xor     $t1, $t1, $t2
        or      $t3, $t3, $t1
        # The handler runs once the interrupt is delivered (at a back edge, at the latest).
        lui     $t0, 0x001D
        li      $t2, 1000
1:      lw      $t1, 0x100($t0)
        bne     $t1, $zero, 2f
        addiu   $t2, $t2, -1
        bne     $t2, $zero, 1b
        nop
2:      xori    $t1, $t1, 1
        or      $t3, $t3, $t1
        # PATH3: MSKPATH3 through the VIF1 FIFO holds a GIF chain's packet until it is lifted,
        # which GIF_STAT shows (M3P, FQC).
        lui     $t0, 0x1000             # the VIF1 FIFO
        ori     $t0, $t0, 0x5000
        lui     $t1, 0x0600             # MSKPATH3, masked
        ori     $t1, $t1, 0x8000
        sw      $t1, 0($t0)
        sw      $zero, 4($t0)
        sw      $zero, 8($t0)
        sw      $zero, 12($t0)          # the quadword goes to VIF1 with its last word
        lui     $t4, 0x1000             # GIF_STAT
        ori     $t4, $t4, 0x3020
        lw      $t1, 0($t4)             # M3P set
        andi    $t1, $t1, 2
        xori    $t1, $t1, 2
        or      $t3, $t3, $t1
        lui     $t5, 0x1000             # the GIF channel, in chain mode
        ori     $t5, $t5, 0xA000
        sw      $zero, 0x20($t5)
        lui     $t1, %hi(DmGifChain)
        addiu   $t1, $t1, %lo(DmGifChain)
        sw      $t1, 0x30($t5)
        li      $t1, 0x105
        sw      $t1, 0($t5)
        lw      $t1, 0($t5)             # ended for the guest at once: STR clear
        andi    $t1, $t1, 0x100
        or      $t3, $t3, $t1
        lui     $t6, 0x1F00             # M3P and FQC
        ori     $t6, $t6, 2
        lw      $t1, 0($t4)             # held: M3P, FQC 2
        and     $t1, $t1, $t6
        lui     $t2, 0x0200
        ori     $t2, $t2, 2
        xor     $t1, $t1, $t2
        or      $t3, $t3, $t1
        lui     $t1, 0x0600             # MSKPATH3, lifted: the packet goes on
        sw      $t1, 0($t0)
        sw      $zero, 12($t0)
        lw      $t1, 0($t4)             # M3P and FQC clear
        and     $t1, $t1, $t6
        or      $t3, $t3, $t1
        # The scratchpad channels: two quadwords to the scratchpad's last and first quadwords
        # (SADR wraps), and back to a buffer no range uses.
        lui     $t0, 0x1000             # SPR_TO
        ori     $t0, $t0, 0xD400
        lui     $t1, %hi(DmSprData)
        addiu   $t1, $t1, %lo(DmSprData)
        sw      $t1, 0x10($t0)
        li      $t1, 2
        sw      $t1, 0x20($t0)
        li      $t1, 0x3FF0
        sw      $t1, 0x80($t0)
        li      $t1, 0x100              # normal mode, STR
        sw      $t1, 0($t0)
        lw      $t1, 0x80($t0)          # SADR 0x10
        xori    $t1, $t1, 0x10
        or      $t3, $t3, $t1
        lui     $t0, 0x1000             # SPR_FROM
        ori     $t0, $t0, 0xD000
        lui     $t1, 0x001D
        sw      $t1, 0x10($t0)
        li      $t1, 2
        sw      $t1, 0x20($t0)
        li      $t1, 0x3FF0
        sw      $t1, 0x80($t0)
        li      $t1, 0x100
        sw      $t1, 0($t0)
        lw      $t1, 0x80($t0)          # SADR 0x10 again
        xori    $t1, $t1, 0x10
        or      $t3, $t3, $t1
        lui     $t0, 0x001D
        lui     $t2, %hi(DmSprData)
        addiu   $t2, $t2, %lo(DmSprData)
        lw      $t1, 0($t0)             # the first word, from scratchpad offset 0x3FF0
        lw      $t7, 0($t2)
        xor     $t1, $t1, $t7
        or      $t3, $t3, $t1
        lw      $t1, 0x1C($t0)          # the last word, from scratchpad offset 0xC
        lw      $t7, 0x1C($t2)
        xor     $t1, $t1, $t7
        or      $t3, $t3, $t1
        li      $a0, 1
        lui     $a1, 0x001D
        lw      $a1, 0x104($a1)
        SYS     19                      # RemoveDmacHandler
        sltu    $v0, $zero, $t3
        jr      $ra
        sll     $v0, $v0, 13
END DmDemo

# The VIF1 channel's DMA-end handler: counts its calls.
FUNCTION DmHandler, 0x300
        lui     $t0, 0x001D
        lw      $t1, 0x100($t0)
        addiu   $t1, $t1, 1
        sw      $t1, 0x100($t0)
        jr      $ra
        move    $v0, $zero
END DmHandler

# The chain. The stream's two halves go through a call to a subchain and a ref after it.
DATA DmChain, 0x400
        .word   0x10000000, 0, 0, 0                     # cnt 0
        .word   0x50000000, DmChain + 0x40, 0, 0        # call the subchain
        .word   0x30000008, VifTitleStream + 0x80, 0, 0 # ref: the stream's second half
        .word   0x70000000, 0, 0, 0                     # end
        .word   0x30000008, VifTitleStream, 0, 0        # ref: the stream's first half
        .word   0x60000000, 0, 0, 0                     # ret
END DmChain

# A GIF chain of one packet: one PACKED A+D write to the NOP register, then end.
DATA DmGifChain, 0x500
        .word   0x10000002, 0, 0, 0                     # cnt 2
        .word   0x00008001, 0x10000000, 0x0000000E, 0   # NLOOP 1, EOP, NREG 1: A+D
        .word   0, 0, 0x7F, 0                           # NOP
        .word   0x70000000, 0, 0, 0                     # end
END DmGifChain

# Two quadwords for the scratchpad channels.
DATA DmSprData, 0x600
        .word   0x11111111, 0x22222222, 0x33333333, 0x44444444
        .word   0x55555555, 0x66666666, 0x77777777, 0x88888888
END DmSprData
