// What blocking a Windows component can break: one warning sentence per executable name,
// shown on the app sheet of a Windows component that is not blocked.

export const componentNoteDefault =
  'A Windows component. Blocking it can break something you did not expect, and the breakage usually shows up somewhere that looks unrelated to the firewall.';

/** Keys are lower case, except "System" (the kernel's own entry, which has no image path). */
export const windowsComponentNotes: ReadonlyMap<string, string> = new Map([
  [
    'svchost.exe',
    'Hosts dozens of services at once — Windows Update, BITS, the DHCP and DNS clients, time sync, Remote Desktop and the Windows Firewall service itself. Blocking it does not block one thing, it blocks all of them. On a machine you reach over RDP, that includes the session you are using.',
  ],
  [
    'lsass.exe',
    'Local Security Authority: sign-in, domain authentication, Kerberos and NTLM, certificate checks. Blocking it can leave you unable to log in, unlock this machine, or reach any domain resource.',
  ],
  ['services.exe', 'The Service Control Manager — it starts every other Windows service.'],
  [
    'System',
    'The kernel itself. It carries SMB file sharing, NetBIOS, IPsec, and the ICMP echoes this app’s own ping, traceroute and MTR tools send. Windows reports it with no image path, so there is nothing to write a rule against either.',
  ],
  ['ntoskrnl.exe', 'The Windows kernel. Same traffic as System, and not something a rule can meaningfully target.'],
  ['winlogon.exe', 'Sign-in, session setup and profile loading.'],
  ['csrss.exe', 'Client/server runtime. Windows treats losing it as fatal — the machine bugchecks.'],
  ['wininit.exe', 'Starts session 0, which is where services.exe and lsass.exe come from.'],
  ['smss.exe', 'The session manager: the first user-mode process Windows starts.'],
  ['dwm.exe', 'The desktop compositor — the visible desktop depends on it.'],
  [
    'dllhost.exe',
    'COM+ surrogate. It hosts shell extensions and thumbnail handlers, so blocking it tends to break Explorer previews in ways that look unrelated to the firewall.',
  ],
  ['werfault.exe', 'Windows Error Reporting — it uploads crash dumps. Safe to block; you lose crash reporting.'],
  ['wermgr.exe', 'Windows Error Reporting manager. Safe to block; you lose crash reporting.'],
  ['backgroundtaskhost.exe', 'Runs Store-app background tasks — mail sync, live tiles, notifications.'],
  ['runtimebroker.exe', 'Brokers capability checks for Store apps, including their network access.'],
  ['searchhost.exe', 'The Start menu search box, including its web results.'],
  [
    'searchindexer.exe',
    'Content indexing for file and Outlook search. Safe to block; search gets slower and web results stop.',
  ],
  ['taskhostw.exe', 'Hosts scheduled tasks that ship as DLLs rather than executables.'],
  ['sihclient.exe', 'Server-Initiated Healing — Windows Update remediation.'],
  ['mousocoreworker.exe', 'Update Session Orchestrator: it drives Windows Update scans and installs.'],
  ['usocoreworker.exe', 'Update Session Orchestrator: it drives Windows Update scans and installs.'],
  ['compattelrunner.exe', 'Compatibility telemetry (the appraiser). Safe to block; it only reports to Microsoft.'],
  ['wuauclt.exe', 'The legacy Windows Update client trigger.'],
  [
    'waasmedicagent.exe',
    'Windows Update Medic — it repairs a broken update stack. Blocking it can leave updates stuck with no self-repair.',
  ],
  [
    'smartscreen.exe',
    'SmartScreen reputation checks on downloaded files and newly run apps. Blocking it removes a layer of protection rather than adding one.',
  ],
  ['startmenuexperiencehost.exe', 'The Start menu itself.'],
  ['shellexperiencehost.exe', 'Action Centre and the taskbar flyouts.'],
  ['systemsettings.exe', 'The Settings app.'],
  ['spoolsv.exe', 'The Print Spooler — network and IPP printers stop working.'],
  ['printisolationhost.exe', 'Hosts print drivers out of process; network printing depends on it.'],
  ['splwow64.exe', 'The 32-bit printing bridge — 32-bit apps lose printing.'],
  [
    'explorer.exe',
    'The desktop, taskbar and file browser. Blocking its network access breaks search, thumbnails and network locations.',
  ],
  ['mstsc.exe', 'Remote Desktop client. If you are working over RDP, blocking it ends your session.'],
  ['rdpclip.exe', 'Remote Desktop clipboard sharing.'],
  ['msmpeng.exe', 'Microsoft Defender. Blocking it stops definition updates, leaving stale malware signatures.'],
  ['mpdefendercoreservice.exe', 'Microsoft Defender core service. Blocking it stops definition updates.'],
]);

/**
 * The note of an executable name: looked up first in lower case, then exactly as given,
 * else the default. So "SVCHOST.EXE" finds svchost.exe, while only "System" itself finds
 * the kernel's note ("system" and "SYSTEM" get the default).
 */
export function windowsComponentNote(name: string): string {
  return windowsComponentNotes.get(name.toLowerCase()) ?? windowsComponentNotes.get(name) ?? componentNoteDefault;
}
