# The Windows HID platform (SetupAPI, hid.dll, overlapped I/O). An object library, so that a test
# can link it against a fake of the Windows calls in place of win32calls.cpp.
add_library(quor_usb_win32 OBJECT win32hidplatform.cpp)
target_link_libraries(quor_usb_win32 PUBLIC quor_core)
target_include_directories(quor_usb_win32 PUBLIC ${PROJECT_SOURCE_DIR}/src)

add_library(quor_usb STATIC $<TARGET_OBJECTS:quor_usb_link> $<TARGET_OBJECTS:quor_usb_win32>
            win32calls.cpp)
target_include_directories(quor_usb PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quor_usb PUBLIC quor_core setupapi hid)
