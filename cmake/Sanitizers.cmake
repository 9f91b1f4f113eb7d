if(QELVARN_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
endif()
if(QELVARN_TSAN)
  if(QELVARN_SANITIZE)
    message(FATAL_ERROR "ThreadSanitizer and AddressSanitizer cannot share a build tree")
  endif()
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  # Asio's reference counts pair a release decrement with a standalone
  # acquire fence, which ThreadSanitizer does not model (every handler
  # hand-over would be reported); their fallback counts are plain
  # acquire-release atomics, which it does.
  add_compile_definitions(BOOST_ASIO_DISABLE_STD_ATOMIC)
  add_link_options(-fsanitize=thread)
endif()
