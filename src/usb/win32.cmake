# The Windows HID platform (SetupAPI, hid.dll, overlapped I/O). Its object file is kept apart so
# that a test can link it against a fake of the Windows calls in place of win32calls.cpp.
add_library(quor_usb_win32_objects OBJECT win32hidplatform.cpp)
target_link_libraries(quor_usb_win32_objects PUBLIC quor_usb)

add_library(quor_usb_win32 STATIC $<TARGET_OBJECTS:quor_usb_win32_objects> win32calls.cpp)
target_link_libraries(quor_usb_win32 PUBLIC quor_usb PRIVATE setupapi hid)
