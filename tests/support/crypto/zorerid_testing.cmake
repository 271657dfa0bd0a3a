# The sending side of the key exchange (encapsulation and the HPKE seal) and
# the Argon2id oracle: test code only, in a library of its own that no shipped target links (the test
# ShippedProgramHoldsNoTestCode checks). Included by tests/ and tests/fuzz/.
if(NOT TARGET zorerid_testing)
  file(GLOB ZORERID_TESTING_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  if(NOT KAVRIN_LIBARGON2)
    list(FILTER ZORERID_TESTING_SOURCES EXCLUDE REGEX "/argon2id_libargon2\\.cpp$")
  endif()
  add_library(zorerid_testing STATIC ${ZORERID_TESTING_SOURCES})
  target_include_directories(zorerid_testing PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
  target_link_libraries(zorerid_testing PUBLIC zorerid)
  if(KAVRIN_LIBARGON2)
    target_link_libraries(zorerid_testing PUBLIC PkgConfig::ARGON2)
    target_compile_definitions(zorerid_testing PUBLIC KAVRIN_HAVE_LIBARGON2=1)
  endif()
endif()
