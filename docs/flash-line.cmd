@echo off
rem Flashes boards one after another at a station: asks for each board's
rem serial number, runs the restore unattended and stops at the first board
rem that does not verify. Every run is in logs\runs.csv, with its serial.
setlocal
cd /d "%~dp0"
:next
set "serial="
set /p "serial=Serial number of the next board (empty to stop): "
if not defined serial exit /b 0
start "" /wait Smpl_Kelvane.exe /auto "/board=%serial%"
set "rc=%errorlevel%"
if not "%rc%"=="0" (
  echo Board %serial% FAILED, exit code %rc%: see logs\runs.csv
  exit /b %rc%
)
echo Board %serial% verified.
goto next
