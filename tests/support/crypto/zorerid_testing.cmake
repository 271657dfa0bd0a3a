# The sending side of the key exchange (encapsulation and the HPKE seal): test
# code only, in a library of its own that no shipped target links (the test
# ShippedProgramHoldsNoTestCode checks). Included by tests/ and tests/fuzz/.
if(NOT TARGET zorerid_testing)
  file(GLOB ZORERID_TESTING_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/*.cpp)
  add_library(zorerid_testing STATIC ${ZORERID_TESTING_SOURCES})
  target_include_directories(zorerid_testing PUBLIC ${CMAKE_CURRENT_LIST_DIR}/../..)
  target_link_libraries(zorerid_testing PUBLIC zorerid)
endif()
