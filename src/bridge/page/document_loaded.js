// The top document tells the host when it has been parsed ("external._OnDOMContentLoaded").
if (isTop && g.document && g.document.readyState === 'loading') {
  g.document.addEventListener('DOMContentLoaded', () => {
    router.query({ request: stringify({ method: 'external._OnDOMContentLoaded', args: [] }),
                   persistent: false });
  }, { once: true });
}
