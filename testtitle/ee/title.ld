/* The boot executable of the test title. Each helper range has its own input sections, placed at
   fixed addresses so that the hand-written translations and the code in guest memory agree. The
   game range's pieces sit at the game's own addresses: inside the code range where the game has
   code there, and otherwise in loaded sections of their own between the ranges' buffers. */
OUTPUT_FORMAT("elf32-tradlittlemips")
OUTPUT_ARCH(mips)
ENTRY(_start)

SECTIONS
{
  . = 0x00100000;
  /* The executable's code range, 0x00100000-0x0017FFFF: the first loaded segment. */
  .text 0x00100000 :
  {
    . = 0x00000; KEEP(*(.title.guestcore))
    . = 0x01800; KEEP(*(.title.game.core))
    . = 0x10000; KEEP(*(.title.kernel))
    . = 0x14000; KEEP(*(.title.game.hud))
    . = 0x20000; KEEP(*(.title.arith))
    . = 0x22000; KEEP(*(.title.game.render))
    . = 0x30000; KEEP(*(.title.start))
    . = 0x38000; KEEP(*(.title.game.input))
    . = 0x40000; KEEP(*(.title.iop))
    . = 0x50000; KEEP(*(.title.vif))
    . = 0x58000; KEEP(*(.title.dma))
    . = 0x59000; KEEP(*(.title.game.reticle))
    . = 0x5C000; KEEP(*(.title.ipu))
    . = 0x60000; KEEP(*(.title.gs))
    . = 0x68000; KEEP(*(.title.effect))
    . = 0x70000; KEEP(*(.title.services))
    . = 0x78000; KEEP(*(.title.sound))
    . = 0x80000;
  }
  /* Each range's buffers at its present address, with the game's loaded pieces in their tails. */
  .bss.guestcore 0x00180000 (NOLOAD) : { KEEP(*(.title.guestcore.bss)) }
  .bss.kernel 0x00190000 (NOLOAD) : { KEEP(*(.title.kernel.bss)) }
  .game.196000 0x00196000 : { KEEP(*(.title.game.196000)) }
  .game.19E000 0x0019E000 : { KEEP(*(.title.game.19E000)) }
  .bss.arith 0x001A0000 (NOLOAD) : { KEEP(*(.title.arith.bss)) }
  .game.1A8000 0x001A8000 : { KEEP(*(.title.game.1A8000)) }
  .bss.start 0x001B0000 (NOLOAD) : { KEEP(*(.title.start.bss)) }
  .game.1B2000 0x001B2000 : { KEEP(*(.title.game.1B2000)) }
  .bss.iop 0x001C0000 (NOLOAD) : { KEEP(*(.title.iop.bss)) }
  .game.1DF000 0x001DF000 : { KEEP(*(.title.game.1DF000)) }
  .bss.gs 0x001E0000 (NOLOAD) : { KEEP(*(.title.gs.bss)) }
  .game.1EC000 0x001EC000 : { KEEP(*(.title.game.1EC000)) }
  .bss.services 0x001F0000 (NOLOAD) : { KEEP(*(.title.services.bss)) }
  .bss.sound 0x001F8000 (NOLOAD) : { KEEP(*(.title.sound.bss)) }
  .game.1FE000 0x001FE000 : { KEEP(*(.title.game.1FE000)) }
  /* The game's high code, 0x00200000-0x0028FFFF, and its data (gp 0x002B0000) to 0x0042FFFF. */
  .game.high 0x00200000 : { KEEP(*(.title.game.high)) }
  ASSERT(ADDR(.game.high) + SIZEOF(.game.high) <= 0x00290000, "the game's high code passes 0x0028FFFF")
  .game.bss 0x002A0000 (NOLOAD) : { KEEP(*(.title.game.bss)) }
  ASSERT(ADDR(.game.bss) + SIZEOF(.game.bss) <= 0x00430000, "the game's data passes 0x0042FFFF")
  /* The movie range: its own loaded segment, far above the other ranges' buffers. */
  .movie 0x01000000 : { KEEP(*(.title.movie)) }
  .movie.bss 0x01010000 (NOLOAD) : { KEEP(*(.title.movie.bss)) }
  /* The frame loop range: a loaded segment of its own above the movie's. */
  .frame 0x01040000 : { KEEP(*(.title.frame)) }
  .frame.bss 0x01050000 (NOLOAD) : { KEEP(*(.title.frame.bss)) }
  /* The game's window registry. */
  .game.windows.bss 0x01D1DA00 (NOLOAD) : { KEEP(*(.title.game.windows.bss)) }
  /DISCARD/ : { *(.reginfo) *(.MIPS.abiflags) *(.pdr) *(.comment) *(.gnu.attributes) *(.note*) }
}
