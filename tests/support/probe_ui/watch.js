// Loaded first by every probe page: keeps each policy violation the page meets.
window.probeViolations = [];
document.addEventListener('securitypolicyviolation', (e) => {
  window.probeViolations.push(e.effectiveDirective + ' ' + (e.blockedURI || 'inline'));
});
