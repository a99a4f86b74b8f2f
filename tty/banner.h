// The fixed pages of CORVALOT: the start-up banner, the reboot notice with
// its help page, and the FAT32 warning.
#pragma once

void Banner();
// The page shown before the machine is restarted at the end of the run: the
// notice until the user answers R; H or Esc show the help page first. At
// the end of input the page is left as after R.
void RebootScreen();
void RebootNotice();
void RebootHelp();
// Messages 794 to 797.
void Fat32Warning();
