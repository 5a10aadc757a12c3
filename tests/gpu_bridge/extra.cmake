# The bridge suite's probe shader: the GPU's own BC7 decode, the reference of ours.
ks2_embed_shaders(test_gpu_bridge ${CMAKE_CURRENT_LIST_DIR}/shaders PackTestShaders
                  "bc7_fetch|bc7_fetch.comp|comp|")
