// Stub until the window lands.
