@echo off
rem Opens the station window: one window for a whole shift at a bench,
rem board after board (see the guide, section 8).
start "" "%~dp0Smpl_Kelvane.exe" /station
